// The process-wide render worker and the slot each instance shares with it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "doc/doc.h"
#include "doc/folder_watch.h"
#include "doc/platform.h"
#include "doc/render_request.h"

namespace quirra {

using IdleCallback = void (*)(void* user);

// Shared between one instance and the worker; lives until both have let go.
struct WorkerSlot {
    // Guarded by mutex, written by the instance.
    std::mutex mutex;
    int kind = 0;
    std::string path;
    std::string password;
    int order = 0;
    int seed = 0;
    bool watch = false;
    bool jumpToNew = false;
    // A shuffled folder: the pass the instance plays (it counts the times it went round) and
    // the picture it shows; pictures before it in the order have been shown in this pass.
    int shufflePass = 0;
    std::string shownName;
    int requestId = 0;
    std::vector<RenderRequest> frameRequests;
    std::vector<RenderRequest> backgroundRequests;

    // Guarded by mutex, written by the worker: the published document state.
    int documentGeneration = 0;
    int code = 1;
    bool loading = false;
    bool reloaded = false;
    std::vector<std::pair<float, float>> pageSizes;
    // Shared, never changed once published: the instance takes it without copying the names.
    std::shared_ptr<const std::vector<std::string>> pageNames;
    std::vector<int64_t> pageVersions;  // picture-folder instances only
    // A watched folder read again: for each page of the state published as movesFrom (a
    // document generation), its index now (-1: gone).
    std::vector<int> pageMoves;
    int movesFrom = 0;
    // Names of the pictures that joined in the readings since the instance last took them, in
    // the order they became whole (the newest last). A new document starts the list afresh.
    std::vector<std::string> arrivals;
    std::string message;
    int publishedRequestId = 0;  // the request the published state answers
    int publishGeneration = 0;
    std::deque<RenderResult> results;

    // Written by the instance with atomic stores, read by the worker without the lock.
    std::atomic<double> lastFrameTime{0.0};
    std::atomic<bool> alive{true};
    std::atomic<int64_t> heldDetailBytes{0};

    // Guarded by callbackMutex; the worker holds it for the whole callback.
    std::mutex callbackMutex;
    IdleCallback idleCallback = nullptr;
    // Called right after a document the instance asked for is opened and published: an instance
    // being drawn writes the requests its next frame will make, so that rendering starts now.
    IdleCallback openedCallback = nullptr;
    void* idleUser = nullptr;

    // The worker's own, touched only on its thread.
    std::unique_ptr<Doc> document;
    int loadedRequestId = -1;
    int currentGeneration = 0;
    int notifiedGeneration = 0;
    int deliveredGeneration = 0;  // the document generation a render was last delivered for
    bool parked = false;
    double nextWatchTime = 0.0;
    double nextRetryTime = 0.0;
    // The system's notifications for a folder slot's folder, while it is watched or has no
    // picture yet; a notification not yet acted on, and the earliest time the next may be.
    std::unique_ptr<FolderWatch> folderWatch;
    bool folderNotified = false;
    double nextNotifiedLook = 0.0;
    // Size and write time of a PDF's file when it was last opened, and at the last look (in the
    // system's finest units, so a save of the same length within the second is seen); size -1
    // when absent.
    FileStamp openedStamp;
    FileStamp seenStamp;
};

// Opens a document for a slot; the process's worker uses openDocument.
// A snapshot of what a worker holds, for a host's health checks.
struct WorkerCounters {
    int64_t slots = 0;              // registered, the dead ones not yet dropped included
    int64_t documents = 0;          // documents open in the library
    int64_t requests = 0;           // frame and background requests waiting in the slots
    int64_t results = 0;            // finished renders not yet taken by their instance
    int64_t resultBytes = 0;        // their pixels
    int64_t heldDetailBytes = 0;    // detail pixels the instances keep for upload
    bool busy = false;              // a pass is running (opening, watching or rendering)
};

using DocumentOpener = OpenedDocument (*)(int kind, const std::string& path, const std::string& password, int order,
                                          int seed);

// Asked while a call works for a slot; true gives the call up (a newer file chosen, the instance
// gone). May be empty.
using AbandonCheck = std::function<bool()>;

// Where a worker's documents are opened and its files looked at: in this process, or in a render
// helper process (remote/lanes.cpp).
class DocumentHost {
public:
    virtual ~DocumentHost() = default;
    // Opens as openDocument does; abandoned is set, and the result is to be dropped, when the
    // abandon check gave the open up.
    virtual OpenedDocument open(int kind, const std::string& path, const std::string& password, int order, int seed,
                                const AbandonCheck& abandon, bool& abandoned) = 0;
    // fileStampAt of the path; size -1 when it cannot be told.
    virtual FileStamp stamp(const std::string& path, const AbandonCheck& abandon) = 0;
    // Whether the system told of a change in the slot's folder since the last look; the watch is
    // made on the first look with looked set, and goes when it is not.
    virtual bool folderChanged(WorkerSlot& slot, const std::string& folder, bool looked) = 0;
    // Once a pass, with the documents the worker holds open.
    virtual void pass(double /*now*/, int /*openDocuments*/) {}
};

// Documents opened in this process by the opener, files looked at directly.
std::unique_ptr<DocumentHost> localDocumentHost(DocumentOpener opener);

class RenderWorker {
public:
    explicit RenderWorker(DocumentOpener opener = &openDocument, int64_t memoryBudget = processMemoryBudget());
    RenderWorker(std::unique_ptr<DocumentHost> host, int64_t memoryBudget);
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // The process's workers (remote/lanes.cpp): one per document up to the number of cores, at
    // least two, each on a thread of its own with its own render helper, so that one slow or
    // stuck job holds up no other instance. A registration takes a worker that serves no live
    // slot, else a new one while there are fewer than the most, else the one serving fewest. The
    // first registration pins the library; the threads are detached, for the rest of the process.
    static void registerSlot(const std::shared_ptr<WorkerSlot>& slot);
    // Makes the process's workers look at every slot now.
    static void wake();
    // The process's workers' counters, added up.
    static WorkerCounters processCounters();

    // Registry of this worker (the process's, or one a test drives pass by pass).
    void addSlot(const std::shared_ptr<WorkerSlot>& slot);
    void notify();
    size_t slotCount();
    // Registered slots whose instance is alive.
    size_t liveSlotCount();
    WorkerCounters counters();
    // One pass; with wait set it first waits for a wake or 100 ms.
    void runPass(bool wait);

    // Detail bytes an idle instance may have waiting: physical memory / 32 within 256 MiB..2 GiB.
    static int64_t memoryBudgetFor(uint64_t totalPhysicalBytes);
    static int64_t processMemoryBudget();

    static constexpr int64_t kMaxHeldDetailBytes = 805306368;  // 768 MiB per instance
    static constexpr double kActiveSeconds = 3.0;
    static constexpr double kIdleNotifySeconds = 0.5;
    static constexpr double kRecheckSeconds = 2.0;
    // A folder's notifications are acted on at most this often (a file written in many pieces
    // reports each one on some systems).
    static constexpr double kNotifiedLookSeconds = 0.1;
    // Test seam: the timed listing of watched folders every this many seconds (kRecheckSeconds
    // unless set; a huge value leaves a folder to its notifications), and whether folders are
    // watched through the system's notifications at all.
    static void setFolderListingForTesting(double seconds, bool notifications);
    static bool folderNotificationsOn();
    // Pixel buffers kept for reuse are freed when no render has taken them for this long.
    static constexpr double kKeptBufferSeconds = 10.0;
    // An instance the host has not drawn for this long is parked: its document's caches and its
    // undelivered results go, and nothing more is rendered for it until it is drawn again.
    static constexpr double kParkSeconds = 10.0;
    // A document's first preview waits this long for the detail rendered right after it, to go
    // out with it.
    static constexpr double kTogetherSeconds = 0.05;
    // What the documents' caches (kept decodes) may hold together before a render.
    static constexpr int64_t kCachesTogetherBytes = int64_t{32} << 20;

private:
    using SlotList = std::vector<std::shared_ptr<WorkerSlot>>;
    struct Pick {
        std::shared_ptr<WorkerSlot> slot;
        RenderRequest request;
    };

    void documents(const SlotList& live, double now);
    void openStep(WorkerSlot& slot, int requestId, const std::string& path, const std::string& password, int kind,
                  int order, int seed, double now);
    void reopenStep(WorkerSlot& slot, int requestId, const std::string& path, const std::string& password, int kind,
                    int order, int seed);
    // True when the file at the path is there, differs from the one last opened for the slot, and
    // has stayed as it is since the last look (a file still being written waits for the next).
    bool fileChangedSinceOpened(WorkerSlot& slot, const std::string& path, int requestId);
    void noteOpenedFile(WorkerSlot& slot, const std::string& path, int requestId);
    void publishDocument(WorkerSlot& slot, int generation, int code, const std::string& message, bool reloaded);
    void notifyIdle(const SlotList& live, double now);
    void tellOpened(WorkerSlot& slot);
    // Parks instances not drawn for kParkSeconds, and keeps the documents' caches together
    // within the memory budget, letting those of the instances drawn longest ago go first.
    void releaseCaches(const SlotList& live, double now);
    bool pick(const SlotList& live, double now, Pick& out);
    // Renders the pick and, after a preview, the detail of the same page the frame asked for
    // with it; for a document's first page, publishes them together when the detail follows
    // within kTogetherSeconds.
    void render(const SlotList& live, const Pick& pick);
    // False when cancelled. onPause runs at each of the render's pauses.
    bool renderOne(const SlotList& live, const Pick& pick, RenderResult& result, const std::function<void()>& onPause);
    bool companionDetail(const Pick& preview, double now, Pick& out);
    void deliver(WorkerSlot& slot, RenderResult* first, RenderResult* second);
    // Drops documents' caches, those of the instances drawn longest ago first, while together
    // they hold more than limit; never those of keep.
    void dropCachesOver(const SlotList& live, int64_t limit, const WorkerSlot* keep);
    bool cancelCheck(const SlotList& live, const Pick& pick, bool& cancelled);
    int nextGeneration();

    std::unique_ptr<DocumentHost> host_;
    int64_t memoryBudget_;
    std::mutex mutex_;
    std::condition_variable cv_;
    SlotList registry_;
    bool wake_ = false;
    std::atomic<bool> busy_{false};
    const RenderRequest* held_ = nullptr;  // a preview rendered, waiting for its detail
    int documentCounter_ = 0;
};

// Auto Trim box of a preview: the non-blank area with a small border, as page fractions.
// False, outputs untouched, when nothing counts as content or the box is degenerate.
bool detectContentBounds(const PageBitmap& bitmap, bool transparent, float& x0, float& y0, float& x1, float& y1);

}  // namespace quirra
