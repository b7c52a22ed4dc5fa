/*
 * Records page renders for the benchmarks by standing between the worker and the documents it
 * opens. The linker sends the worker's open calls to the recording functions at the end, which
 * call the real opener and wrap the document they get in a RecordingDoc. Its renderPage appends a
 * record before the render and completes it afterwards, while the RenderLog functions query the
 * same records from other threads. Both sides meet in one process-wide State, whose mutex is held
 * for the bookkeeping but not during a render. Switching to the legacy pictures affects only
 * documents opened afterwards.
 */
#include "render_log.h"

#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "doc/doc.h"
#include "doc/folder_doc.h"
#include "doc/platform.h"
#include "legacy_folder_doc.h"
#if __has_include("remote/remote_doc.h")
#include "remote/remote_doc.h"
#endif

namespace quirra::benchsupport {

namespace {

struct State {
    std::mutex mutex;
    std::vector<RenderRecord> records;
    // Keyed by the address of the RecordingDoc, which removes its own entry when destroyed.
    std::map<const void*, int64_t> kept;  // per open folder document
    // Highest sum over kept seen after a render. With 30 MB held by one document and 50 MB by
    // another it becomes 80 MB, and stays there when one of them closes.
    int64_t peakKept = 0;
    // Not reset by clear(), so a render that was in progress at the time cannot match a newer
    // record by its id.
    uint64_t nextId = 0;
    bool active = false;
    bool legacy = false;
};

State& state() {
    static State* s = new State();  // used by the worker thread until the process ends
    return *s;
}

// CPU seconds of the calling thread alone. Work a render hands to other threads or to a helper
// process is missing from it, so a render of 0.5 s with 0.1 s of CPU may have waited or had others
// work for it.
double threadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Forwards everything to the document the worker would have had, timing renderPage.
class RecordingDoc final : public Doc {
public:
    explicit RecordingDoc(std::unique_ptr<Doc> inner) : inner_(std::move(inner)) {
        // Views into inner_, which keeps ownership. Each is null when the document is of another
        // type, and renderPage then has no byte counts to ask for.
        folder_ = dynamic_cast<FolderDoc*>(inner_.get());
        legacy_ = dynamic_cast<legacy::LegacyFolderDoc*>(inner_.get());
    }
    ~RecordingDoc() override {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Without this a closed document would still count towards the sum. The lock ends with
        // this body, before inner_ is destroyed, so closing the document does not hold up readers.
        s.kept.erase(this);
    }

    // A virtual of Doc that has a default body must be forwarded here too, or the default would
    // answer in place of the wrapped document without any compile error.
    int pageCount() const override { return inner_->pageCount(); }
    std::pair<float, float> pageSize(int index) const override { return inner_->pageSize(index); }
    bool refresh() override { return inner_->refresh(); }
    std::vector<int> refreshMoves() const override { return inner_->refreshMoves(); }
    std::vector<int> arrivals() const override { return inner_->arrivals(); }
    bool pageFails(int index) const override { return inner_->pageFails(index); }
    bool setPlayState(int pass, const std::string& shown, bool jump) override { return inner_->setPlayState(pass, shown, jump); }
    int64_t cachedBytes() const override { return inner_->cachedBytes(); }
    void dropCaches() override {
        inner_->dropCaches();
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The sum can only be compared with peakKept after a render, so a drop updates this entry
        // and leaves the peak alone.
        s.kept[this] = inner_->cachedBytes();
    }
    bool sourceChanged() override { return inner_->sourceChanged(); }
#if __has_include("remote/remote_doc.h")
    bool lastFailureTooComplex() const override { return inner_->lastFailureTooComplex(); }
    bool failedAsWhole() const override { return inner_->failedAsWhole(); }
#endif
    std::string pageName(int index) const override { return inner_->pageName(index); }
    int64_t pageVersion(int index) const override { return inner_->pageVersion(index); }
    int findPage(const std::string& name) const override { return inner_->findPage(name); }
#if __has_include("remote/remote_doc.h")
    // A document in a render helper watches its own folder.
    int folderNotified(const std::string& folder, bool watched) override { return inner_->folderNotified(folder, watched); }
    bool wantsRefresh() const override { return inner_->wantsRefresh(); }
#endif

    bool renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) override {
        State& s = state();
        uint64_t id;
        {
            RenderRecord r;
            r.request = request;
            r.name = inner_->pageName(request.page);
            r.document = this;
            r.start = nowSeconds();
            std::lock_guard<std::mutex> lock(s.mutex);
            // The id is kept instead of a pointer or index, because the vector can grow or be
            // cleared while the render runs without the lock.
            r.id = id = s.nextId++;
            s.records.push_back(std::move(r));
        }
        bool cancelled = false;
        double cancelledAt = 0.0, firstCheck = 0.0;
        int checks = 0;
        // Wraps the caller's check to count the calls and time the first one. cancelledAt keeps
        // the first moment the caller asked to stop, so end minus cancelledAt is how long the
        // document took to give up. An empty cancel is still counted and never stops the render.
        const CancelCheck check = [&] {
            if (checks++ == 0) firstCheck = nowSeconds();
            if (!cancel || !cancel()) return false;
            if (!cancelled) cancelledAt = nowSeconds();
            return cancelled = true;
        };
        const double cpu0 = threadCpu();
        const bool ok = inner_->renderPage(request, bitmap, check);
        const double cpu = threadCpu() - cpu0;
        // Taken before the lock, so waiting for a reader does not lengthen the measured render.
        const double end = nowSeconds();
        // Documents that are neither kind of folder document count as 0 bytes; the decode peak
        // below is known for FolderDoc only.
        const int64_t kept = folder_ ? folder_->decodedBytes() : legacy_ ? legacy_->decodedBytes() : 0;
        const int64_t peak = folder_ ? folder_->peakDecodeBytes() : 0;
        std::lock_guard<std::mutex> lock(s.mutex);
        // Not there when the records were cleared meanwhile.
        const auto r = std::find_if(s.records.rbegin(), s.records.rend(), [&](const RenderRecord& x) { return x.id == id; });
        if (r != s.records.rend()) {
            r->end = end;
            r->cpu = cpu;
            r->cancelled = cancelled;
            r->cancelledAt = cancelledAt;
            r->checks = checks;
            r->firstCheck = firstCheck;
            r->ok = ok;
            r->keptBytes = kept;
            r->peakDecodeBytes = peak;
        }
        // Updated even if the record was cleared, since the document still holds these bytes.
        s.kept[this] = kept;
        int64_t together = 0;
        for (const auto& [doc, bytes] : s.kept) together += bytes;
        s.peakKept = std::max(s.peakKept, together);
        return ok;
    }

private:
    std::unique_ptr<Doc> inner_;
    FolderDoc* folder_ = nullptr;
    legacy::LegacyFolderDoc* legacy_ = nullptr;
};

}  // namespace

bool RenderLog::active() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.active;
}

// Returns copies, including a render still in progress, whose end is still 0.
std::vector<RenderRecord> RenderLog::since(double t) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<RenderRecord> out;
    for (const RenderRecord& r : s.records)
        if (r.start >= t) out.push_back(r);
    return out;
}

bool RenderLog::running(RenderRecord& out) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An end of 0.0 marks a render that has not returned. Only the newest record is looked at.
    if (s.records.empty() || s.records.back().end != 0.0) return false;
    out = s.records.back();
    return true;
}

void RenderLog::clear() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.records.clear();
    s.peakKept = 0;
    // The peak restarts from what open documents hold now, not from zero: with 50 MB still kept,
    // it cannot read below 50 MB.
    for (const auto& [doc, bytes] : s.kept) s.peakKept += bytes;
}

int64_t RenderLog::peakKeptTogether() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.peakKept;
}

void RenderLog::useLegacyPictures(bool on) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.legacy = on;
}

// Newest successful render of that page name and kind, or null. The pointer goes into the caller's
// vector and is valid only while that vector is unchanged.
const RenderRecord* latestRender(const std::vector<RenderRecord>& records, const std::string& name, int kind) {
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->ok && it->name == name && it->request.kind == kind) return &*it;
    return nullptr;
}

}  // namespace quirra::benchsupport

// The worker's opener, redirected here by -Wl,--wrap; the real one stays reachable as __real_.
#define QUIRRA_OPEN_DOCUMENT_SYMBOL "_ZN6quirra12openDocumentEiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_ii"

// With --wrap, the __real_ name reaches the original function and calls to it land on __wrap_. The
// symbol encodes the parameter types but not the return type, so these declarations must be kept
// in step with openDocument by hand.
quirra::OpenedDocument realOpenDocument(int kind, const std::string& path, const std::string& password, int order,
                                        int seed) __asm__("__real_" QUIRRA_OPEN_DOCUMENT_SYMBOL);
quirra::OpenedDocument recordingOpenDocument(int kind, const std::string& path, const std::string& password,
                                             int order, int seed) __asm__("__wrap_" QUIRRA_OPEN_DOCUMENT_SYMBOL);

quirra::OpenedDocument recordingOpenDocument(int kind, const std::string& path, const std::string& password,
                                             int order, int seed) {
    quirra::OpenedDocument opened = realOpenDocument(kind, path, password, order, seed);
    bool legacy;
    {
        quirra::benchsupport::State& s = quirra::benchsupport::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Set even when the open fails: it tells that the redirection is in effect.
        s.active = true;
        legacy = s.legacy;
    }
    // The swap comes before the wrapping below, because RecordingDoc hides the type of the
    // document inside it. Ownership moves from opened.doc through folder into the legacy document.
    if (legacy && dynamic_cast<quirra::FolderDoc*>(opened.doc.get()) != nullptr) {
        std::unique_ptr<quirra::FolderDoc> folder(static_cast<quirra::FolderDoc*>(opened.doc.release()));
        opened.doc = std::make_unique<quirra::legacy::LegacyFolderDoc>(std::move(folder));
    }
    if (opened.doc) opened.doc = std::make_unique<quirra::benchsupport::RecordingDoc>(std::move(opened.doc));
    return opened;
}


#if __has_include("remote/remote_doc.h")
// Where documents open in render helpers, the worker's documents come from RemoteDoc::open
// instead, redirected here the same way; a render then times the whole trip through the helper.
// The abandon check the worker hands the document it opens is given to the document here, as
// the worker's opener gives it to the documents it knows.
#define QUIRRA_REMOTE_OPEN_SYMBOL                                                                          \
    "_ZN6quirra6remote9RemoteDoc4openERKSt10shared_ptrINS0_16HelperConnectionEEiRKNSt7__cxx1112basic_"   \
    "stringIcSt11char_traitsIcESaIcEEESE_iiRKSt8functionIFbvEERb"

quirra::OpenedDocument realRemoteOpen(const std::shared_ptr<quirra::remote::HelperConnection>& connection, int kind,
                                      const std::string& path, const std::string& password, int order, int seed,
                                      const std::function<bool()>& abandon,
                                      bool& abandoned) __asm__("__real_" QUIRRA_REMOTE_OPEN_SYMBOL);
quirra::OpenedDocument recordingRemoteOpen(const std::shared_ptr<quirra::remote::HelperConnection>& connection,
                                           int kind, const std::string& path, const std::string& password, int order,
                                           int seed, const std::function<bool()>& abandon,
                                           bool& abandoned) __asm__("__wrap_" QUIRRA_REMOTE_OPEN_SYMBOL);

quirra::OpenedDocument recordingRemoteOpen(const std::shared_ptr<quirra::remote::HelperConnection>& connection,
                                           int kind, const std::string& path, const std::string& password, int order,
                                           int seed, const std::function<bool()>& abandon, bool& abandoned) {
    quirra::OpenedDocument opened = realRemoteOpen(connection, kind, path, password, order, seed, abandon, abandoned);
    {
        quirra::benchsupport::State& s = quirra::benchsupport::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.active = true;
    }
    // Has to precede the wrapping: afterwards the cast would see a RecordingDoc and the check
    // would not be handed over.
    if (auto* doc = dynamic_cast<quirra::remote::RemoteDoc*>(opened.doc.get())) doc->setAbandonCheck(abandon);
    if (opened.doc) opened.doc = std::make_unique<quirra::benchsupport::RecordingDoc>(std::move(opened.doc));
    return opened;
}
#endif
