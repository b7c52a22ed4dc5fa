// The process's render workers, each with a render helper of its own (see RenderWorker's
// registerSlot in doc/worker.h).
#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "doc/platform.h"
#include "doc/worker.h"
#include "ffgl/plugin.h"
#include "remote/connection.h"
#include "remote/lanes.h"
#include "remote/remote_doc.h"

namespace quirra {

namespace {

// Documents opened in one render helper, files looked at by it: a hung share or a file that
// never ends holds up that helper alone.
class HelperHost final : public DocumentHost {
public:
    explicit HelperHost(std::string program) : connection_(std::make_shared<remote::HelperConnection>(std::move(program))) {}

    OpenedDocument open(int kind, const std::string& path, const std::string& password, int order, int seed,
                        const AbandonCheck& abandon, bool& abandoned) override {
        abandoned = false;
        // No file chosen: nothing to open, and no helper started for it.
        if (path.empty()) return OpenedDocument{};
        if (DocumentHost* local = inHost()) return local->open(kind, path, password, order, seed, abandon, abandoned);
        OpenedDocument opened =
            remote::RemoteDoc::open(connection_, kind, path, password, order, seed, abandon, abandoned);
        if (auto* doc = dynamic_cast<remote::RemoteDoc*>(opened.doc.get())) doc->setAbandonCheck(abandon);
        if (!opened.doc && !abandoned && connection_->startFailed() && inHost())
            return local_->open(kind, path, password, order, seed, abandon, abandoned);
        return opened;
    }

    FileStamp stamp(const std::string& path, const AbandonCheck& abandon) override {
        if (path.empty()) return FileStamp{};
        if (DocumentHost* local = inHost()) return local->stamp(path, abandon);
        remote::Writer w(remote::MessageType::Stamp, connection_->nextJob());
        w.text(path);
        remote::Reply reply;
        remote::StampedAnswer answer;
        FileStamp out;
        const remote::CallEnd end = connection_->call(w, reply, abandon);
        if (end == remote::CallEnd::Unavailable && inHost()) return local_->stamp(path, abandon);
        if (end != remote::CallEnd::Answered || !remote::readStamped(reply, answer)) return out;
        out.size = answer.size;
        out.writeTime = answer.writeTime;
        return out;
    }

    bool folderChanged(WorkerSlot& slot, const std::string& folder, bool looked) override {
        if (slot.document) {
            const int told = slot.document->folderNotified(folder, looked && RenderWorker::folderNotificationsOn());
            if (told >= 0) return told == 1;
        }
        // A document opened in the host, when no helper would start.
        return local_ && local_->folderChanged(slot, folder, looked);
    }

    void pass(double now, int openDocuments) override { connection_->endIfIdle(now, openDocuments); }

private:
    // Documents are opened in the host once a helper cannot be started: a show goes on without
    // the protection rather than without its pictures. Null while helpers start.
    DocumentHost* inHost() {
        if (!local_ && connection_->startFailed()) {
            local_ = localDocumentHost(&openDocument);
            ffgl::logMessage("Quirra: the render helper cannot be started: documents are opened inside the host");
        }
        return local_.get();
    }

    std::shared_ptr<remote::HelperConnection> connection_;
    std::unique_ptr<DocumentHost> local_;
};

struct Lanes {
    std::mutex mutex;
    std::vector<RenderWorker*> workers;  // never destroyed: their threads run for the process's life
    bool pinned = false;
    bool local = false;  // no helper beside the plugin: documents open in this process
};

Lanes& lanes() {
    static Lanes* l = new Lanes();
    return *l;
}

size_t mostLanes() { return std::max<size_t>(2, std::thread::hardware_concurrency()); }

RenderWorker* newLane(Lanes& l) {
    const std::string program = remote::HelperConnection::defaultProgram();
    if (!l.local && !fileExists(program)) {
        l.local = true;
        const std::string line = "Quirra: " + program + " is missing: documents are opened inside the host";
        ffgl::logMessage(line.c_str());
    }
    std::unique_ptr<DocumentHost> host =
        l.local ? localDocumentHost(&openDocument) : remote::helperDocumentHost(program);
    auto* worker = new RenderWorker(std::move(host), RenderWorker::processMemoryBudget());
    l.workers.push_back(worker);
    std::thread([worker] {
        setThreadPriorityBelowNormal();
        for (;;) worker->runPass(true);
    }).detach();
    return worker;
}

}  // namespace

namespace remote {
std::unique_ptr<DocumentHost> helperDocumentHost(const std::string& program) {
    return std::make_unique<HelperHost>(program);
}
}  // namespace remote

void RenderWorker::registerSlot(const std::shared_ptr<WorkerSlot>& slot) {
    Lanes& l = lanes();
    RenderWorker* chosen = nullptr;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        if (!l.pinned) {
            pinModule();
            l.pinned = true;
        }
        size_t fewest = SIZE_MAX;
        for (RenderWorker* w : l.workers) {
            const size_t n = w->liveSlotCount();
            if (n < fewest) {
                fewest = n;
                chosen = w;
            }
        }
        if (!chosen || (fewest > 0 && l.workers.size() < mostLanes())) chosen = newLane(l);
        chosen->addSlot(slot);
    }
    chosen->notify();
}

void RenderWorker::wake() {
    Lanes& l = lanes();
    std::vector<RenderWorker*> workers;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        workers = l.workers;
    }
    for (RenderWorker* w : workers) w->notify();
}

WorkerCounters RenderWorker::processCounters() {
    Lanes& l = lanes();
    std::vector<RenderWorker*> workers;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        workers = l.workers;
    }
    WorkerCounters total;
    for (RenderWorker* w : workers) {
        const WorkerCounters c = w->counters();
        total.slots += c.slots;
        total.requests += c.requests;
        total.results += c.results;
        total.resultBytes += c.resultBytes;
        total.heldDetailBytes += c.heldDetailBytes;
        total.busy = total.busy || c.busy;
    }
    total.documents = Doc::liveCount();
    return total;
}

}  // namespace quirra
