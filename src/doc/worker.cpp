#include "doc/worker.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

#include "doc/platform.h"
#include "doc/text.h"
#include "pictures/pixel_buffers.h"

namespace quirra {

namespace {

// Widened before multiplying: 40000 by 40000 pixels need 6,400,000,000 bytes, which a 32-bit
// product could not hold.
int64_t pixelBytes(const RenderRequest& r) { return int64_t(r.width) * r.height * 4; }

// The caller holds the slot's mutex. A result not yet collected, even a failed one, keeps its
// request from being rendered again.
bool resultWaiting(const WorkerSlot& slot, const RenderRequest& request) {
    for (const RenderResult& r : slot.results)
        if (r.key.sameAs(request)) return true;
    return false;
}

// The worker takes an instance's frame requests while the host draws it (frameTime: its last
// frame), otherwise its background requests. The slot's mutex is held.
bool takesFrameRequests(const WorkerSlot& s, double frameTime, double now) {
    return !s.frameRequests.empty() && now - frameTime <= RenderWorker::kActiveSeconds;
}

// An instance the host is not drawing waits behind every drawn one: its requests rank 3 lower.
int effectivePriority(const RenderRequest& r, bool drawnList) { return drawnList ? r.priority : r.priority + 3; }

std::atomic<double> g_folderListingSeconds{RenderWorker::kRecheckSeconds};
std::atomic<bool> g_folderNotifications{true};

// The slot's request standing now; -1 when its lock is busy (asked again at the next check).
int standingRequest(WorkerSlot& slot) {
    std::unique_lock<std::mutex> lock(slot.mutex, std::try_to_lock);
    return lock.owns_lock() ? slot.requestId : -1;
}

// Gives up a call made for the slot's request once the instance is gone or has chosen anew.
AbandonCheck abandonFor(WorkerSlot& slot, int requestId) {
    WorkerSlot* s = &slot;
    return [s, requestId] {
        if (!s->alive.load()) return true;
        const int standing = standingRequest(*s);
        return standing >= 0 && standing != requestId;
    };
}

class LocalHost final : public DocumentHost {
public:
    explicit LocalHost(DocumentOpener opener) : opener_(opener) {}
    OpenedDocument open(int kind, const std::string& path, const std::string& password, int order, int seed,
                        const AbandonCheck&, bool& abandoned) override {
        abandoned = false;
        return opener_(kind, path, password, order, seed);
    }
    FileStamp stamp(const std::string& path, const AbandonCheck&) override { return fileStampAt(path); }
    bool folderChanged(WorkerSlot& slot, const std::string& folder, bool looked) override {
        if (!looked || !g_folderNotifications.load()) {
            slot.folderWatch.reset();
            return false;
        }
        if (!slot.folderWatch || slot.folderWatch->folder() != folder) {
            try {
                slot.folderWatch = std::make_unique<FolderWatch>(folder);
            } catch (...) {
                slot.folderWatch.reset();  // the timed listing looks on
                return false;
            }
        }
        return slot.folderWatch->poll();
    }

private:
    DocumentOpener opener_;
};

// The pointer leads into the list itself, so it holds only while the slot's mutex is held.
const RenderRequest* findRequest(const std::vector<RenderRequest>& list, const RenderRequest& request) {
    for (const RenderRequest& r : list)
        if (r.sameAs(request)) return &r;
    return nullptr;
}

}  // namespace

std::unique_ptr<DocumentHost> localDocumentHost(DocumentOpener opener) { return std::make_unique<LocalHost>(opener); }

RenderWorker::RenderWorker(DocumentOpener opener, int64_t memoryBudget)
    : host_(localDocumentHost(opener)), memoryBudget_(memoryBudget) {}

RenderWorker::RenderWorker(std::unique_ptr<DocumentHost> host, int64_t memoryBudget)
    : host_(std::move(host)), memoryBudget_(memoryBudget) {}

// Only adds the slot: no thread is started and nothing is woken, so the slot is served when a pass
// is next run on this worker.
void RenderWorker::addSlot(const std::shared_ptr<WorkerSlot>& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    registry_.push_back(slot);
}

// The flag is set under the mutex that the waiting pass holds while testing it. A wake that
// arrives during a pass is therefore kept, and the next pass starts without waiting.
void RenderWorker::notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = true;
    }
    cv_.notify_one();
}

size_t RenderWorker::slotCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registry_.size();
}

size_t RenderWorker::liveSlotCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(registry_.begin(), registry_.end(), [](const auto& s) { return s->alive.load(); }));
}

// Copies the registry first and locks the slots one at a time afterwards, so the registry mutex is
// never held together with a slot's. The sums come from slightly different moments, and dead slots
// count until a pass removes them.
WorkerCounters RenderWorker::counters() {
    WorkerCounters c;
    SlotList slots;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots = registry_;
        c.busy = busy_.load();
    }
    c.slots = static_cast<int64_t>(slots.size());
    c.documents = Doc::liveCount();
    for (const auto& s : slots) {
        c.heldDetailBytes += s->heldDetailBytes.load();
        std::lock_guard<std::mutex> lock(s->mutex);
        c.requests += static_cast<int64_t>(s->frameRequests.size() + s->backgroundRequests.size());
        c.results += static_cast<int64_t>(s->results.size());
        for (const RenderResult& r : s->results) c.resultBytes += static_cast<int64_t>(r.bitmap.pixels.size());
    }
    return c;
}

// One 32nd of the physical memory, kept between 256 MiB and 2 GiB: 16 GiB gives 512 MiB, 4 GiB
// would give 128 MiB and is raised to 256 MiB, 128 GiB is cut to 2 GiB. Zero, meaning the amount
// could not be read, gives the minimum.
int64_t RenderWorker::memoryBudgetFor(uint64_t totalPhysicalBytes) {
    constexpr int64_t kMin = 268435456, kMax = 2147483648;
    if (totalPhysicalBytes == 0) return kMin;
    return std::clamp(static_cast<int64_t>(totalPhysicalBytes / 32), kMin, kMax);
}

int64_t RenderWorker::processMemoryBudget() {
    static const int64_t budget = memoryBudgetFor(totalPhysicalMemory());
    return budget;
}

void RenderWorker::setFolderListingForTesting(double seconds, bool notifications) {
    g_folderListingSeconds.store(seconds > 0.0 ? seconds : kRecheckSeconds);
    g_folderNotifications.store(notifications);
}

bool RenderWorker::folderNotificationsOn() { return g_folderNotifications.load(); }

// One counter serves all slots of the worker, so two documents never share a generation. Takes the
// registry mutex, so it must not be called with that mutex held.
int RenderWorker::nextGeneration() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++documentCounter_;
}

void RenderWorker::runPass(bool wait) {
    SlotList live, dead;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait && !wake_) cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return wake_; });
        wake_ = false;
        for (auto& s : registry_) (s->alive.load() ? live : dead).push_back(s);
        if (!dead.empty()) registry_ = live;
        busy_.store(true);
    }
    struct PassEnd {
        std::atomic<bool>& busy;
        ~PassEnd() { busy.store(false); }
    } passEnd{busy_};
    for (auto& s : dead) {
        s->document.reset();
        s->folderWatch.reset();
        std::lock_guard<std::mutex> lock(s->mutex);
        s->results.clear();
    }
    dead.clear();
    // Pixel buffers kept for reuse that no render has wanted for a while go back to the system.
    pictures::releaseUnusedBuffers(kKeptBufferSeconds);

    const double now = nowSeconds();
    documents(live, now);
    notifyIdle(live, now);
    releaseCaches(live, now);
    Pick chosen;
    if (pick(live, nowSeconds(), chosen)) render(live, chosen);
    int open = 0;
    for (const auto& s : live) open += s->document ? 1 : 0;
    host_->pass(nowSeconds(), open);
}

void RenderWorker::documents(const SlotList& live, double now) {
    for (const auto& sp : live) {
        WorkerSlot& s = *sp;
        std::string path, password, shownName;
        int requestId, kind, order, seed, pass;
        bool watch, jumpToNew;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            path = s.path;
            password = s.password;
            requestId = s.requestId;
            kind = s.kind;
            order = s.order;
            watch = s.watch;
            seed = s.seed;
            pass = s.shufflePass;
            shownName = s.shownName;
            jumpToNew = s.jumpToNew;
        }
        if (requestId != s.loadedRequestId) {
            openStep(s, requestId, path, password, kind, order, seed, now);
        } else if (s.document) {
            // A new shuffled pass is ordered at once, watched or not.
            const bool reorder = s.document->setPlayState(pass, shownName, jumpToNew);
            // A folder with no picture yet is looked at until it has one, watched or not; a
            // watched one is read again as soon as the system tells of a change in it, and on a
            // timer for changes it does not tell of (a share, say).
            const bool looked = kind == kDocKindFolder && (watch || s.document->pageCount() < 1);
            if (host_->folderChanged(s, parentFolder(path), looked)) s.folderNotified = true;
            const bool told = looked && s.folderNotified && now >= s.nextNotifiedLook;
            const bool due = looked && now >= s.nextWatchTime;
            if (kind == kDocKindFolder && (due || reorder || told || s.document->wantsRefresh())) {
                if (due) s.nextWatchTime = now + g_folderListingSeconds.load();
                if (told || due) {
                    s.folderNotified = false;
                    s.nextNotifiedLook = now + kNotifiedLookSeconds;
                }
                if (s.document->refresh()) {
                    const int generation = nextGeneration();
                    s.currentGeneration = generation;
                    publishDocument(s, generation, s.document->pageCount() < 1 ? 2 : 0, std::string(), true);
                }
            } else if (kind != kDocKindFolder && now >= s.nextWatchTime) {
                // A PDF saved again, copied over or put back while it plays.
                s.nextWatchTime = now + kRecheckSeconds;
                if (fileChangedSinceOpened(s, path, requestId)) reopenStep(s, requestId, path, password, kind, order, seed);
            }
        } else if (!path.empty() && now >= s.nextRetryTime) {
            s.nextRetryTime = now + kRecheckSeconds;
            int code;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                code = s.code;
            }
            // A PDF that could not be read is tried again once its file has changed (one still
            // being written, say).
            if ((code == 1 && host_->stamp(path, abandonFor(s, requestId)).size >= 0) ||
                (code == 2 && kind == kDocKindFolder) ||
                (code == 2 && kind != kDocKindFolder && fileChangedSinceOpened(s, path, requestId)))
                openStep(s, requestId, path, password, kind, order, seed, now);
        }
    }
}

void RenderWorker::openStep(WorkerSlot& s, int requestId, const std::string& path, const std::string& password,
                            int kind, int order, int seed, double now) {
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.publishGeneration += 1;
        s.publishedRequestId = requestId;
        s.loading = true;
    }
    s.document.reset();
    const AbandonCheck abandon = abandonFor(s, requestId);
    noteOpenedFile(s, path, requestId);  // before opening: a change while it opens is seen at the next look
    // A folder's notifications start before it is listed, so that nothing falls between (a
    // document of its own is watched from its opening on).
    if (kind == kDocKindFolder) host_->folderChanged(s, parentFolder(path), true);
    bool abandoned = false;
    OpenedDocument opened = host_->open(kind, path, password, order, seed, abandon, abandoned);
    // Another file was chosen while this one opened: the next pass opens that one.
    if (abandoned) return;
    const int generation = nextGeneration();
    s.document = std::move(opened.doc);
    s.currentGeneration = generation;
    s.loadedRequestId = requestId;
    s.nextWatchTime = now + (kind == kDocKindFolder ? g_folderListingSeconds.load() : kRecheckSeconds);
    s.nextRetryTime = now + kRecheckSeconds;
    s.folderNotified = false;
    publishDocument(s, generation, static_cast<int>(opened.code), opened.engineText, false);
    tellOpened(s);
}

// The mutex stays held during the call, so code that takes it to change the callback waits until a
// running one has returned. A callback that took the same mutex itself would deadlock.
void RenderWorker::tellOpened(WorkerSlot& s) {
    std::lock_guard<std::mutex> lock(s.callbackMutex);
    if (s.openedCallback && s.alive.load()) s.openedCallback(s.idleUser);
}

void RenderWorker::reopenStep(WorkerSlot& s, int requestId, const std::string& path, const std::string& password,
                              int kind, int order, int seed) {
    // The document that plays stays until its successor opens: a file caught half-written
    // leaves the show as it was, and is tried again when it changes once more.
    noteOpenedFile(s, path, requestId);
    bool abandoned = false;
    OpenedDocument opened = host_->open(kind, path, password, order, seed, abandonFor(s, requestId), abandoned);
    if (abandoned || opened.code != DocError::Ok || !opened.doc) return;
    const int generation = nextGeneration();
    s.document = std::move(opened.doc);
    s.currentGeneration = generation;
    publishDocument(s, generation, 0, opened.engineText, true);
    // A PDF's new version is drawn afresh, so its first pictures are started at once; a folder's
    // pictures follow their files into the new list and stay on screen.
    if (kind != kDocKindFolder) tellOpened(s);
}

bool RenderWorker::fileChangedSinceOpened(WorkerSlot& slot, const std::string& path, int requestId) {
    const FileStamp now = host_->stamp(path, abandonFor(slot, requestId));
    const bool settled = now == slot.seenStamp;
    slot.seenStamp = now;
    return now.size >= 0 && settled && now != slot.openedStamp;
}

void RenderWorker::noteOpenedFile(WorkerSlot& slot, const std::string& path, int requestId) {
    slot.openedStamp = slot.seenStamp = host_->stamp(path, abandonFor(slot, requestId));
}

void RenderWorker::publishDocument(WorkerSlot& s, int generation, int code, const std::string& message,
                                   bool reloaded) {
    std::vector<std::pair<float, float>> sizes;
    std::vector<std::string> names;
    std::vector<int64_t> versions;
    if (s.document) {
        const int n = s.document->pageCount();
        sizes.reserve(n);
        for (int i = 0; i < n; ++i) sizes.push_back(s.document->pageSize(i));
        if (s.kind == kDocKindFolder) {
            for (int i = 0; i < n; ++i) names.push_back(s.document->pageName(i));
            for (int i = 0; i < n; ++i) versions.push_back(s.document->pageVersion(i));
        }
    }
    std::vector<int> moves;
    std::vector<std::string> arrivals;
    if (reloaded && s.document && s.kind == kDocKindFolder) {
        moves = s.document->refreshMoves();
        // A file already known not to draw (no picture, over the cap) is no arrival to go to.
        for (int page : s.document->arrivals())
            if (page >= 0 && page < static_cast<int>(names.size()) && !s.document->pageFails(page))
                arrivals.push_back(names[size_t(page)]);
    }
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(names));
    std::lock_guard<std::mutex> lock(s.mutex);
    s.movesFrom = s.documentGeneration;
    s.pageMoves = std::move(moves);
    if (!reloaded) s.arrivals.clear();
    s.arrivals.insert(s.arrivals.end(), std::make_move_iterator(arrivals.begin()), std::make_move_iterator(arrivals.end()));
    s.documentGeneration = generation;
    s.code = code;
    s.loading = false;
    s.reloaded = reloaded;
    s.pageSizes = std::move(sizes);
    s.pageNames = std::move(shared);
    s.pageVersions = std::move(versions);
    s.message = message;
    s.publishedRequestId = s.loadedRequestId;
    s.publishGeneration += 1;
    s.results.clear();
}

void RenderWorker::notifyIdle(const SlotList& live, double now) {
    for (const auto& sp : live) {
        WorkerSlot& s = *sp;
        if (!s.document || s.currentGeneration == s.notifiedGeneration) continue;
        if (now - s.lastFrameTime.load() <= kIdleNotifySeconds) continue;
        // Marked before the callback is looked at, so each generation is handled once, even if no
        // callback was set then.
        s.notifiedGeneration = s.currentGeneration;
        std::lock_guard<std::mutex> lock(s.callbackMutex);
        if (s.idleCallback && s.alive.load()) {
            setThreadPriorityNormal();
            s.idleCallback(s.idleUser);
            setThreadPriorityBelowNormal();
        }
    }
}

void RenderWorker::releaseCaches(const SlotList& live, double now) {
    for (const auto& sp : live) {
        WorkerSlot& s = *sp;
        if (!s.document) continue;
        const double drawn = s.lastFrameTime.load();
        const bool idle = drawn > 0.0 && now - drawn > kParkSeconds;
        if (idle && !s.parked) {
            s.parked = true;
            s.document->dropCaches();
            // Previews are small and are what the instance's first frame back draws.
            std::lock_guard<std::mutex> lock(s.mutex);
            s.results.erase(std::remove_if(s.results.begin(), s.results.end(),
                                           [](const RenderResult& r) { return r.key.kind != 0; }),
                            s.results.end());
        } else if (!idle) {
            s.parked = false;
        }
    }
    dropCachesOver(live, memoryBudget_, nullptr);
}

bool RenderWorker::pick(const SlotList& live, double now, Pick& out) {
    // Undelivered results of idle instances count against the memory budget.
    int64_t idleBytes = 0;
    for (const auto& sp : live) {
        std::lock_guard<std::mutex> lock(sp->mutex);
        if (takesFrameRequests(*sp, sp->lastFrameTime.load(), now)) continue;
        for (const RenderResult& r : sp->results) idleBytes += static_cast<int64_t>(r.bitmap.pixels.size());
    }

    bool found = false;
    int bestPriority = 0;
    double bestFrameTime = 0.0;
    for (const auto& sp : live) {
        WorkerSlot& s = *sp;
        // A document whose file changed under it waits for its successor: its pages stay as
        // already drawn.
        if (!s.document || s.document->sourceChanged()) continue;
        const double frameTime = s.lastFrameTime.load();
        const bool detailsCapped = s.heldDetailBytes.load() > kMaxHeldDetailBytes;
        std::lock_guard<std::mutex> lock(s.mutex);
        const bool active = takesFrameRequests(s, frameTime, now);
        const std::vector<RenderRequest>& list = active ? s.frameRequests : s.backgroundRequests;
        for (const RenderRequest& r : list) {
            if (r.generation != s.currentGeneration) continue;
            // A parked instance (not drawn for long) gets only the previews of where it stands.
            if (r.kind == 1 && (detailsCapped || s.parked)) continue;
            const int effective = effectivePriority(r, active);
            if (r.kind == 1 && !active && idleBytes + pixelBytes(r) > memoryBudget_) continue;
            if (found && (effective > bestPriority || (effective == bestPriority && frameTime <= bestFrameTime)))
                continue;
            if (resultWaiting(s, r)) continue;
            found = true;
            bestPriority = effective;
            bestFrameTime = frameTime;
            out.slot = sp;
            out.request = r;
        }
    }
    return found;
}

bool RenderWorker::cancelCheck(const SlotList& live, const Pick& p, bool& cancelled) {
    WorkerSlot& s = *p.slot;
    if (!s.alive.load()) return cancelled = true;
    const double now = nowSeconds();
    // A file chosen anew, in any instance this worker serves, is opened at once.
    for (const auto& op : live) {
        const int standing = standingRequest(*op);
        if (standing >= 0 && standing != op->loadedRequestId) return cancelled = true;
    }
    int priority;
    {
        std::unique_lock<std::mutex> lock(s.mutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;  // asked again at the next pause
        // Ranked as picking ranks it: from the frame list only while the host draws the instance.
        const bool active = takesFrameRequests(s, s.lastFrameTime.load(), now);
        const RenderRequest* wanted = active ? findRequest(s.frameRequests, p.request) : nullptr;
        const bool drawn = wanted != nullptr;
        if (!wanted) wanted = findRequest(s.frameRequests, p.request);
        if (!wanted) wanted = findRequest(s.backgroundRequests, p.request);
        if (!wanted) return cancelled = true;
        priority = effectivePriority(*wanted, drawn);
    }
    if (priority < 2) return false;  // never pre-empted

    for (const auto& op : live) {
        WorkerSlot& o = *op;
        if (!o.document || now - o.lastFrameTime.load() > kActiveSeconds) continue;
        // Details of an instance over its cap are never picked, so they must not pre-empt either.
        const bool detailsCapped = o.heldDetailBytes.load() > kMaxHeldDetailBytes;
        std::unique_lock<std::mutex> lock(o.mutex, std::try_to_lock);
        if (!lock.owns_lock()) continue;
        for (const RenderRequest& r : o.frameRequests) {
            if (effectivePriority(r, true) > 1 || r.generation != o.currentGeneration) continue;
            if (r.kind == 1 && detailsCapped) continue;
            if (&o == &s && (r.sameAs(p.request) || (held_ && r.sameAs(*held_)))) continue;
            if (resultWaiting(o, r)) continue;
            return cancelled = true;
        }
    }
    return false;
}

bool RenderWorker::renderOne(const SlotList& live, const Pick& p, RenderResult& result,
                             const std::function<void()>& onPause) {
    result.key = p.request;
    bool cancelled = false;
    // Once it has said stop, the check keeps saying so: a document that asks again after a
    // stopped read (to tell a cancel from a damaged file) must not hear otherwise.
    const CancelCheck check = [&] {
        if (cancelled) return true;
        if (onPause) onPause();
        return cancelCheck(live, p, cancelled);
    };
    const bool ok = p.slot->document->renderPage(p.request, result.bitmap, check);
    if (cancelled) return false;  // picked again later if still wanted
    // Not a failure of the page: the file changed under the document while it drew. Nothing is
    // delivered, and nothing more is rendered from it until the file is opened again.
    if (!ok && p.slot->document->sourceChanged()) return false;
    if (!ok) {
        result.failed = true;
        result.tooComplex = p.slot->document->lastFailureTooComplex();
        pictures::returnBuffer(result.bitmap.pixels);
    } else if (p.request.kind == 0) {
        result.trimFound = detectContentBounds(result.bitmap, p.request.transparent, result.trimX0, result.trimY0,
                                               result.trimX1, result.trimY1);
    }
    return true;
}

// Finds a detail of the same page and generation in the same slot, taking the first in the list.
// Gives none when the instance is not being drawn or holds too many detail bytes already.
bool RenderWorker::companionDetail(const Pick& preview, double now, Pick& out) {
    WorkerSlot& s = *preview.slot;
    if (s.heldDetailBytes.load() > kMaxHeldDetailBytes) return false;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!takesFrameRequests(s, s.lastFrameTime.load(), now)) return false;
    for (const RenderRequest& r : s.frameRequests) {
        if (r.kind != 1 || r.page != preview.request.page || r.generation != preview.request.generation) continue;
        if (resultWaiting(s, r)) continue;
        out.slot = preview.slot;
        out.request = r;
        return true;
    }
    return false;
}

// Either pointer may be null. Two results go in under one lock, so the host cannot collect the
// preview without its detail. Delivered results are moved from and must not be used again.
void RenderWorker::deliver(WorkerSlot& s, RenderResult* first, RenderResult* second) {
    s.deliveredGeneration = s.currentGeneration;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (RenderResult* r : {first, second})
        if (r && s.alive.load() && s.currentGeneration == r->key.generation) s.results.push_back(std::move(*r));
}

void RenderWorker::render(const SlotList& live, const Pick& p) {
    // The caches speed up the renders of what an instance shows right now; instances taking
    // turns would only push each other's out, so together they keep what one may keep.
    dropCachesOver(live, kCachesTogetherBytes, p.slot.get());
    WorkerSlot& s = *p.slot;
    RenderResult result;
    const bool rendered = renderOne(live, p, result, nullptr);
    // A document whose renders ended its helper too often is given up as a file that cannot
    // be opened.
    if (s.document && s.document->failedAsWhole()) {
        s.document.reset();
        const int generation = nextGeneration();
        s.currentGeneration = generation;
        publishDocument(s, generation, static_cast<int>(DocError::CannotOpen), std::string(), false);
        return;
    }
    if (!rendered) return;
    Pick detail;
    if (result.key.kind != 0 || result.failed || !companionDetail(p, nowSeconds(), detail)) {
        deliver(s, &result, nullptr);
        return;
    }
    // The detail the frame asked for with this preview follows at once, from the same decode
    // where the document keeps one. For the first page of a document just opened, the two go out
    // together when the detail is done soon, and the preview is never drawn alone; a slower
    // detail lets the preview out first. Later, the preview goes out at once: something of the
    // document is on screen, and a page stepped to should come as soon as it can.
    const bool together = s.deliveredGeneration != s.currentGeneration;
    if (!together) deliver(s, &result, nullptr);
    const double previewDone = nowSeconds();
    bool previewOut = !together;
    if (together) held_ = &result.key;
    const auto letPreviewOut = [&] {
        if (previewOut || nowSeconds() - previewDone < kTogetherSeconds) return;
        previewOut = true;
        held_ = nullptr;
        deliver(s, &result, nullptr);
    };
    RenderResult second;
    const bool done = renderOne(live, detail, second, letPreviewOut);
    held_ = nullptr;
    deliver(s, previewOut ? nullptr : &result, done ? &second : nullptr);
}

// Drops whole caches, least recently drawn first, until the total fits. The kept slot is spared
// but still counted: with a limit of 100, 80 kept and others of 30 (older) and 20, dropping the 30
// is enough. If only the kept cache remains, the total may stay above the limit.
void RenderWorker::dropCachesOver(const SlotList& live, int64_t limit, const WorkerSlot* keep) {
    int64_t total = 0;
    for (const auto& sp : live)
        if (sp->document) total += sp->document->cachedBytes();
    while (total > limit) {
        WorkerSlot* oldest = nullptr;
        for (const auto& sp : live)
            if (sp.get() != keep && sp->document && sp->document->cachedBytes() > 0 &&
                (!oldest || sp->lastFrameTime.load() < oldest->lastFrameTime.load()))
                oldest = sp.get();
        if (!oldest) break;
        // Subtracted before dropping, while the size can still be read.
        total -= oldest->document->cachedBytes();
        oldest->document->dropCaches();
    }
}

// Finds the box around all content as fractions of the page, with a margin of 0.012 on each side.
// In a width of 1000, content from column 100 to 899 gives 0.088 to 0.912. The bounds can be
// written even when the result is false, so callers must go by the result.
bool detectContentBounds(const PageBitmap& bitmap, bool transparent, float& x0, float& y0, float& x1, float& y1) {
    const int w = bitmap.width, h = bitmap.height;
    if (w < 1 || h < 1 || bitmap.pixels.size() < size_t(w) * h * 4) return false;
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.pixels.data() + size_t(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            const uint8_t* px = row + size_t(x) * 4;
            // Nearly clear pixels, below about 5 percent alpha, are not content.
            if (px[3] < 13) continue;
            // Near-white paper is not content on an opaque render.
            if (!transparent && std::min({px[0], px[1], px[2]}) > 237) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (maxX < 0) return false;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    x0 = std::max(0.f, static_cast<float>(minX) / fw - 0.012f);
    y0 = std::max(0.f, static_cast<float>(minY) / fh - 0.012f);
    // The last content pixel is included, hence the 1 added to reach its far edge.
    x1 = std::min(1.f, static_cast<float>(maxX + 1) / fw + 0.012f);
    y1 = std::min(1.f, static_cast<float>(maxY + 1) / fh + 0.012f);
    // A lone speck at the edge is rejected: one pixel in column 0 of 1000 spans 0 to 0.013, since
    // the margin is cut off at the page border.
    return x1 - x0 >= 0.02f && y1 - y0 >= 0.02f;
}

}  // namespace quirra
