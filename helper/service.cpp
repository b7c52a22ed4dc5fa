/*
 * Serves the plugin's requests in the helper process. runRenderService reads one frame at a time
 * from the pipe and hands it to Service::handle, which decodes it, works on the documents and
 * folder watches kept by id, and for most messages writes one answer frame carrying the same job
 * number. While a job runs no further frame is read, so cancelling and progress go through a
 * shared control block instead, and finished pixels go through a second shared block. Hello has to
 * come first for the control block to exist; a starting fault has to be set before the service is
 * built.
 */
#include "service.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "doc/doc.h"
#include "doc/folder_doc.h"
#include "doc/folder_watch.h"
#include "doc/pdf_engine.h"
#include "doc/platform.h"
#include "doc/progress.h"
#include "ffgl/plugin.h"
#include "remote/protocol.h"
#include "remote/shared_memory.h"

namespace quirra::remote {

namespace {

// Null until runRenderService starts, so sendFrame fails and sendLog drops its line before then.
ParentPipe* g_pipe = nullptr;
class Service;
// Set by hello for watchWork, a static callback that gets no object passed to it.
Service* g_service = nullptr;
// Copied once by the Service constructor; changing these three later has no effect on a running
// service.
Fault g_startFault = Fault::None;
int g_startFaultPage = -1;
int g_startFaultMilliseconds = 0;

bool sendFrame(Writer& w) {
    const std::vector<uint8_t>& f = w.frame();
    return g_pipe != nullptr && g_pipe->writeAll(f.data(), f.size());
}

// Holds everything that lives from one message to the next: open documents, watches, the two
// mapped blocks and the armed fault. The handlers return false both for a frame they cannot read
// and for an answer they cannot send, and either one ends the process.
class Service {
public:
    explicit Service(bool faultsAllowed) : faultsAllowed_(faultsAllowed) {
        if (faultsAllowed_) {
            fault_ = g_startFault;
            faultPage_ = g_startFaultPage;
            faultMilliseconds_ = g_startFaultMilliseconds;
        }
    }

    // False when the frame cannot be read: the plugin is then told nothing more.
    bool handle(const FrameHeader& h, const std::vector<uint8_t>& payload) {
        // Each handler takes its fields in the order they lie in the frame and acts only once
        // finished() holds, so a frame that fails this check changes no document, watch or fault.
        Reader r(payload.data(), payload.size());
        switch (h.type) {
            case MessageType::Hello: return hello(h.job, r);
            case MessageType::Open: return open(h.job, r);
            // Sends no answer, and an id that is not open is simply ignored by the three erases.
            case MessageType::Close: {
                const uint32_t id = r.u32();
                if (!r.finished()) return false;
                docs_.erase(id);
                watches_.erase(id);
                paths_.erase(id);
                return true;
            }
            case MessageType::Refresh: return refresh(h.job, r);
            case MessageType::PlayState: return playState(h.job, r);
            case MessageType::Render: return render(h.job, r);
            case MessageType::DropCaches: {
                Doc* doc = find(r.u32());
                if (!r.finished()) return false;
                if (doc) doc->dropCaches();
                return answer(h.job, 0, doc);
            }
            // Needs no open document: the path comes with the message.
            case MessageType::Stamp: {
                const std::string path = r.text();
                if (!r.finished()) return false;
                const FileStamp stamp = fileStampAt(path);
                Writer w(MessageType::Stamped, h.job);
                w.i64(stamp.size);
                w.i64(stamp.writeTime);
                return sendFrame(w);
            }
            case MessageType::Watch: return watch(h.job, r);
            // Without faultsAllowed_ the message is still read and accepted, but arms nothing.
            case MessageType::Fault: {
                const auto fault = static_cast<Fault>(r.u8());
                const int page = r.i32();
                const uint32_t milliseconds = r.u32();
                const uint32_t version = r.u32();
                const std::string pathPart = r.text();
                if (!r.finished()) return false;
                if (faultsAllowed_) {
                    fault_ = fault;
                    faultPage_ = page;
                    faultVersion_ = version;
                    faultPathPart_ = pathPart;
                    // Capped at 600000 ms, ten minutes, which also keeps the value within int.
                    faultMilliseconds_ = static_cast<int>(std::min<uint32_t>(milliseconds, 600000));
                }
                return true;
            }
            default: return false;
        }
    }

private:
    // An unknown id gives a shared empty string, static because a reference is returned; looking
    // up with operator[] would add an entry instead.
    const std::string& pathOf(uint32_t id) const {
        static const std::string none;
        const auto it = paths_.find(id);
        return it == paths_.end() ? none : it->second;
    }

    // The document stays owned by docs_, so the pointer holds only until its id is closed or
    // opened again. Null for an unknown id, which callers answer as a failure or "unchanged"
    // rather than ending the service.
    Doc* find(uint32_t id) {
        const auto it = docs_.find(id);
        return it == docs_.end() ? nullptr : it->second.get();
    }

    bool answer(uint32_t job, uint8_t value, Doc* doc) {
        Writer w(MessageType::Answer, job);
        w.u8(value);
        w.i64(doc ? doc->cachedBytes() : 0);
        return sendFrame(w);
    }

    // The file being read, into the control block (and, in test builds, the fault aimed at it).
    static void watchWork(const std::string& name) {
        Service* self = g_service;
        if (!self || !self->control_) return;
        auto* control = reinterpret_cast<ControlBlock*>(self->control_->data());
        // A longer name is cut to the size of the field. No terminator is written; the length,
        // stored after the bytes, tells how many count.
        const size_t n = std::min(name.size(), sizeof control->working);
        std::memcpy(control->working, name.data(), n);
        control->workingLength.store(static_cast<uint32_t>(n));
        if (self->faultsAllowed_ && self->faultPage_ == -3 && !name.empty() && !self->faultPathPart_.empty() &&
            name.find(self->faultPathPart_) != std::string::npos)
            self->obeyFault(-3, 0, name);
    }

    bool hello(uint32_t job, Reader& r) {
        const std::string controlName = r.text();
        if (!r.finished()) return false;
        control_ = SharedMemory::open(controlName, sizeof(ControlBlock));
        // The mapping stays usable without its name.
        if (control_) control_->removeName();
        if (control_) setProgressCounter(&reinterpret_cast<ControlBlock*>(control_->data())->progress);
        g_service = this;
        setWorkWatcher(&Service::watchWork);
        Writer w(MessageType::Ready, job);
        w.u32(kProtocolVersion);
        w.u8(0);
        // Without a control block no Ready is sent and the service ends, as neither cancelling nor
        // progress could work.
        return control_ != nullptr && sendFrame(w);
    }

    bool open(uint32_t job, Reader& r) {
        const uint32_t id = r.u32();
        const int kind = r.i32();
        const std::string path = r.text();
        const std::string password = r.text();
        const int order = r.i32();
        const int seed = r.i32();
        const uint32_t passing = r.u32();
        std::vector<std::string> passOver;
        // The count comes from the frame, so the loop also stops at the first failed read and at
        // kMaxPictures instead of trusting it.
        for (uint32_t i = 0; i < passing && r.ok() && i < FolderDoc::kMaxPictures; ++i) passOver.push_back(r.text());
        if (!r.finished()) return false;
        // The old document under this id goes before the new one is opened, so the two are never
        // held together; a failed open therefore leaves the id without a document.
        docs_.erase(id);
        watches_.erase(id);
        OpenedDocument opened;
        // When a slow fault is cancelled, openDocument is skipped and the answer goes out from the
        // untouched OpenedDocument, without a document.
        if (obeyFault(-1, job, path)) opened = openDocument(kind, path, password, order, seed, passOver);
        paths_[id] = path;
        Writer w(MessageType::Opened, job);
        w.i32(static_cast<int32_t>(opened.code));
        w.text(opened.engineText);
        // A folder comes back as a document whatever its code (an empty one is watched).
        w.u8(opened.doc ? 1 : 0);
        if (opened.doc) {
            // The state has to be written before the next line moves the document away.
            w.state(stateOf(*opened.doc));
            docs_[id] = std::move(opened.doc);
        }
        return sendFrame(w);
    }

    bool refresh(uint32_t job, Reader& r) {
        Doc* doc = find(r.u32());
        if (!r.finished()) return false;
        const bool changed = doc && doc->refresh();
        Writer w(MessageType::Refreshed, job);
        w.u8(changed ? 1 : 0);
        // The state follows only when the flag is 1, so the reader of this answer must test the
        // flag first.
        if (changed) w.state(stateOf(*doc));
        return sendFrame(w);
    }

    bool playState(uint32_t job, Reader& r) {
        Doc* doc = find(r.u32());
        const int pass = r.i32();
        const std::string shown = r.text();
        const bool jump = r.u8() != 0;
        if (!r.finished()) return false;
        return answer(job, doc && doc->setPlayState(pass, shown, jump) ? 1 : 0, doc);
    }

    bool watch(uint32_t job, Reader& r) {
        const uint32_t id = r.u32();
        const std::string folder = r.text();
        const bool watched = r.u8() != 0;
        if (!r.finished()) return false;
        bool changed = false;
        if (!watched) {
            watches_.erase(id);
        } else {
            auto& w = watches_[id];
            // Asked again for the same folder, the existing watch is kept and only polled; a new
            // one is made for a first request, another folder, or after an earlier failure left
            // the entry null.
            if (!w || w->folder() != folder) {
                try {
                    w = std::make_unique<FolderWatch>(folder);
                } catch (...) {
                    // make_unique throws before the assignment, so without this the watch of the
                    // previous folder would stay and be polled.
                    w.reset();  // the timed listing looks on
                }
            }
            changed = w && w->poll();
        }
        return answer(job, changed ? 1 : 0, nullptr);
    }

    // False when a slow fault was stopped by the plugin.
    bool obeyFault(int page, uint32_t job, const std::string& path) {
        if (!faultsAllowed_ || fault_ == Fault::None) return true;
        if (!faultPathPart_.empty() && path.find(faultPathPart_) == std::string::npos) return true;
        // Page numbers from 0 are pages, -1 is opening and -3 a file being read. An armed -2
        // matches every page: it strikes at page 5 but not at opening, -1.
        if (page != faultPage_ && !(faultPage_ == -2 && page >= 0)) return true;
        switch (fault_) {
            case Fault::Slow: {
                auto* control = control_ ? reinterpret_cast<ControlBlock*>(control_->data()) : nullptr;
                const double end = nowSeconds() + faultMilliseconds_ / 1000.0;
                // Ends after the set time, for example 1.5 s for 1500 ms, or sooner when the
                // version in the control block no longer equals the one the fault came with.
                // Progress is noted all the while, so the job looks slow rather than stuck.
                while (nowSeconds() < end && (!control || control->faultVersion.load() == faultVersion_)) {
                    noteProgress();
                    if (control && control->cancelJob.load() == job) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                return true;
            }
            case Fault::Crash: std::abort();
            case Fault::Hang:
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            case Fault::Grow: {
                // Memory touched page by page, as a parser that never stops growing would.
                std::vector<std::unique_ptr<char[]>> held;
                // The loop is left only by the std::bad_alloc that new throws, which
                // runRenderService turns into exit code 3.
                for (;;) {
                    held.emplace_back(new char[size_t{16} << 20]);
                    for (size_t i = 0; i < (size_t{16} << 20); i += 4096) held.back()[i] = 1;
                }
            }
            default: break;
        }
        return true;
    }

    bool render(uint32_t job, Reader& r) {
        const uint32_t id = r.u32();
        const RenderRequest request = r.request();
        const std::string memoryName = r.text();
        const uint64_t memoryBytes = r.u64();
        if (!r.finished()) return false;
        Doc* doc = find(id);
        // Four bytes per pixel, so 1920 by 1080 needs 8294400. Negative sizes count as 0 and are
        // refused below; computed in 64 bits, the product of two int sizes cannot overflow.
        const uint64_t needed = uint64_t(std::max(request.width, 0)) * uint64_t(std::max(request.height, 0)) * 4;
        bool ok = false;
        bool bgra = false;
        // Mapped first, whatever comes of the render: the plugin takes the block's name away once
        // it has an answer.
        if (!memory_ || memory_->name() != memoryName || memory_->size() != memoryBytes) {
            memory_.reset();
            memory_ = SharedMemory::open(memoryName, memoryBytes);
            if (memory_) memory_->removeName();
        }
        // The fault is asked last, so it strikes only for an open document and a size that fits
        // the block.
        if (doc && needed > 0 && needed <= memoryBytes && obeyFault(request.page, job, pathOf(id))) {
            auto* control = control_ ? reinterpret_cast<ControlBlock*>(control_->data()) : nullptr;
            // Handed to renderPage to call while it draws: each call counts as progress, and the
            // render is to stop once the plugin has written this job's number into the control
            // block.
            const CancelCheck cancel = [control, job] {
                noteProgress();
                return control != nullptr && control->cancelJob.load() == job;
            };
            PageBitmap bitmap;
            // The bitmap must have exactly the requested size and enough bytes before it is
            // copied, or the copy would read past its end.
            if (memory_ && doc->renderPage(request, bitmap, cancel) && bitmap.width == request.width &&
                bitmap.height == request.height && bitmap.pixels.size() >= needed) {
                std::memcpy(memory_->data(), bitmap.pixels.data(), needed);
                bgra = bitmap.bgra;
                ok = true;
            }
        }
        Writer w(MessageType::Rendered, job);
        w.u8(ok ? 1 : 0);
        w.u8(bgra ? 1 : 0);
        // Reported even when the render failed, so the plugin can learn that the source changed.
        w.u8(doc && doc->sourceChanged() ? 1 : 0);
        w.i64(doc ? doc->cachedBytes() : 0);
        return sendFrame(w);
    }

    bool faultsAllowed_;
    Fault fault_ = Fault::None;
    int faultPage_ = -1;
    int faultMilliseconds_ = 0;
    uint32_t faultVersion_ = 0;
    std::string faultPathPart_;
    std::map<uint32_t, std::string> paths_;  // of the documents open, for faults
    // Declared before docs_, so the documents are destroyed while the block with the progress
    // counter is still mapped.
    std::unique_ptr<SharedMemory> control_;
    std::unique_ptr<SharedMemory> memory_;
    std::map<uint32_t, std::unique_ptr<Doc>> docs_;
    std::map<uint32_t, std::unique_ptr<FolderWatch>> watches_;
};

}  // namespace

void setStartingFault(Fault fault, int page, int milliseconds) {
    g_startFault = fault;
    g_startFaultPage = page;
    g_startFaultMilliseconds = milliseconds;
}

void sendLog(const char* text) {
    Writer w(MessageType::Log, 0);
    w.text(text ? text : "");
    sendFrame(w);
}

// Returns the exit code of the process: 0 when the pipe ends, 2 for a frame that cannot be read or
// answered, 3 when memory ran out.
int runRenderService(ParentPipe& pipe, bool faultsAllowed) {
    g_pipe = &pipe;
    Service service(faultsAllowed);
    std::vector<uint8_t> payload;
    for (;;) {
        uint8_t head[kFrameHeaderBytes];
        if (!pipe.readExact(head, sizeof head)) return 0;
        FrameHeader h;
        if (!readHeader(head, h)) return 2;
        // The length in the header leaves out its own four bytes but counts the rest of the
        // header, so a frame without payload has kFrameHeaderBytes - 4 and gives 0 here.
        payload.resize(h.length + 4 - kFrameHeaderBytes);
        if (!payload.empty() && !pipe.readExact(payload.data(), payload.size())) return 0;
        bool handled = false;
        try {
            handled = service.handle(h, payload);
        } catch (const std::bad_alloc&) {
            // Out of memory inside a job: what the libraries hold may be half made. The plugin
            // sees the pipe close, fails the job and starts a fresh helper.
            return 3;
        }
        if (!handled) return 2;
    }
}

}  // namespace quirra::remote
