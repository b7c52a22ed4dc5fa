// Render worker scheduling, driven pass by pass on the test's thread. The document is a
// stand-in whose renders pause a few times, so that what happens at a pause (a new urgent
// request elsewhere, a request withdrawn, an instance gone) can be staged exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "../test_files.h"
#include "doc/platform.h"
#include "doc/worker.h"

using namespace quirra;

namespace {

struct StandInLog {
    std::vector<std::string> renders;  // "path:page:kind" in render order
    int docsDeleted = 0;
    std::vector<std::string> drops;  // documents whose caches were let go
    std::function<void(const RenderRequest&, int pause)> atPause;
    int pauses = 3;
    int64_t cachedPerRender = int64_t{1} << 20;
    int opens = 0;  // documents opened for a path
    // Run when a render has been told to stop; the document then asks again, and what it hears
    // goes into askedAgain.
    std::function<void()> afterStop;
    int askedAgain = -1;
};
StandInLog* g_log = nullptr;

class StandInDoc final : public Doc {
public:
    StandInDoc(std::string name, int pages) : name_(std::move(name)), pages_(pages) {}
    ~StandInDoc() override { ++g_log->docsDeleted; }
    int pageCount() const override { return pages_; }
    std::pair<float, float> pageSize(int) const override { return {600.f, 800.f}; }
    bool renderPage(const RenderRequest& r, PageBitmap& bitmap, const CancelCheck& cancel) override {
        for (int i = 0; i < g_log->pauses; ++i) {
            if (g_log->atPause) g_log->atPause(r, i);
            if (cancel && cancel()) {
                if (g_log->afterStop) {
                    g_log->afterStop();
                    g_log->askedAgain = cancel() ? 1 : 0;
                }
                return false;
            }
        }
        bitmap.width = r.width;
        bitmap.height = r.height;
        bitmap.pixels.assign(size_t(r.width) * r.height * 4, 255);
        g_log->renders.push_back(name_ + ":" + std::to_string(r.page) + ":" + std::to_string(r.kind));
        cached_ += g_log->cachedPerRender;  // as a picture document keeps its decodes
        return true;
    }
    int64_t cachedBytes() const override { return cached_; }
    void dropCaches() override {
        if (cached_ > 0) g_log->drops.push_back(name_);
        cached_ = 0;
    }

private:
    std::string name_;
    int pages_;
    int64_t cached_ = 0;
};

OpenedDocument openStandIn(int, const std::string& path, const std::string&, int, int) {
    OpenedDocument out;
    if (path.empty()) return out;  // code 1
    g_log->opens += 1;
    out.code = DocError::Ok;
    out.doc = std::make_unique<StandInDoc>(path, 10);
    return out;
}

RenderRequest request(int generation, int page, int priority, int kind = 0, int w = 32, int h = 32) {
    RenderRequest r;
    r.generation = generation;
    r.page = page;
    r.kind = kind;
    r.width = w;
    r.height = h;
    r.priority = priority;
    return r;
}

class WorkerTest : public ::testing::Test {
protected:
    // The worker (declared after the log) and its documents go before the log does.
    void SetUp() override { g_log = &log; }

    // A slot with a document open; active slots have drawn just now, hidden ones 5 s ago.
    std::shared_ptr<WorkerSlot> openSlot(const std::string& path, bool active) { return openSlot(worker, path, active); }
    std::shared_ptr<WorkerSlot> openSlot(RenderWorker& w, const std::string& path, bool active) {
        auto s = std::make_shared<WorkerSlot>();
        s->path = path;
        s->requestId = 1;
        s->lastFrameTime.store(nowSeconds() - (active ? 0.0 : 5.0));
        w.addSlot(s);
        w.runPass(false);  // opens it
        EXPECT_EQ(s->code, 0);
        return s;
    }
    void setFrame(WorkerSlot& s, std::vector<RenderRequest> list) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.frameRequests = std::move(list);
    }
    void setBackground(WorkerSlot& s, std::vector<RenderRequest> list) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.backgroundRequests = std::move(list);
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) worker.runPass(false);
    }
    size_t queued(WorkerSlot& s) {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.results.size();
    }

    StandInLog log;
    RenderWorker worker{&openStandIn, 1 << 30};
};

}  // namespace

TEST(WorkerBudget, ScalesWithPhysicalMemory) {
    constexpr uint64_t GiB = 1ull << 30;
    EXPECT_EQ(RenderWorker::memoryBudgetFor(4 * GiB), 268435456);
    EXPECT_EQ(RenderWorker::memoryBudgetFor(16 * GiB), 536870912);
    EXPECT_EQ(RenderWorker::memoryBudgetFor(128 * GiB), 2147483648);
    EXPECT_EQ(RenderWorker::memoryBudgetFor(0), 268435456);  // query failed
}

TEST_F(WorkerTest, OpensAndPublishesTheDocument) {
    auto s = std::make_shared<WorkerSlot>();
    s->path = "deck";
    s->requestId = 1;
    worker.addSlot(s);
    worker.runPass(false);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        EXPECT_EQ(s->code, 0);
        EXPECT_EQ(s->pageSizes.size(), 10u);
        EXPECT_EQ(s->publishGeneration, 2);  // start of the open, then the publication
        EXPECT_FALSE(s->loading);
        EXPECT_EQ(s->documentGeneration, s->currentGeneration);
        s->requestId = 2;
        s->path = "";
    }
    worker.runPass(false);
    std::lock_guard<std::mutex> lock(s->mutex);
    EXPECT_EQ(s->code, 1);
    EXPECT_TRUE(s->pageSizes.empty());
    EXPECT_EQ(log.docsDeleted, 1);
}

TEST_F(WorkerTest, PrioritiesAcrossDrawnAndHiddenInstances) {
    auto drawn = openSlot("drawn", true);
    auto hidden = openSlot("hidden", false);
    const int gd = drawn->currentGeneration, gh = hidden->currentGeneration;
    setFrame(*drawn, {request(gd, 4, 4), request(gd, 0, 0), request(gd, 2, 2), request(gd, 1, 1)});
    setBackground(*hidden, {request(gh, 0, 0), request(gh, 2, 1)});  // effective 3 and 4
    passes(8);
    EXPECT_EQ(log.renders, (std::vector<std::string>{"drawn:0:0", "drawn:1:0", "drawn:2:0", "hidden:0:0",
                                                     "drawn:4:0", "hidden:2:0"}));
    EXPECT_EQ(queued(*drawn), 4u);  // each rendered once: a waiting result is not rendered again
    EXPECT_EQ(queued(*hidden), 2u);
}

TEST_F(WorkerTest, EqualPriorityGoesToTheLaterFrame) {
    auto older = openSlot("older", true);
    auto newer = openSlot("newer", true);
    older->lastFrameTime.store(nowSeconds() - 1.0);
    setFrame(*older, {request(older->currentGeneration, 0, 1)});
    setFrame(*newer, {request(newer->currentGeneration, 0, 1)});
    passes(2);
    EXPECT_EQ(log.renders, (std::vector<std::string>{"newer:0:0", "older:0:0"}));
}

TEST_F(WorkerTest, APreviewsDetailFollowsAtOnceAndADocumentsFirstPairGoesOutTogether) {
    auto first = openSlot("first", true);
    auto other = openSlot("other", true);
    other->lastFrameTime.store(nowSeconds() - 0.5);
    const int g = first->currentGeneration, go = other->currentGeneration;
    setFrame(*first, {request(g, 0, 0), request(g, 0, 1, 1, 64, 64), request(g, 1, 2), request(g, 1, 3, 1, 64, 64)});
    setFrame(*other, {request(go, 0, 0)});
    std::vector<size_t> queuedAtPauses;
    log.atPause = [&](const RenderRequest& r, int) {
        if (r.kind == 1) queuedAtPauses.push_back(queued(*first));
    };
    passes(1);
    // The document's first page: the other instance's preview waits for the detail, and the
    // preview goes out only with it.
    EXPECT_EQ(log.renders, (std::vector<std::string>{"first:0:0", "first:0:1"}));
    EXPECT_EQ(queuedAtPauses, (std::vector<size_t>(3, 0u)));
    EXPECT_EQ(queued(*first), 2u);

    // A later page's preview goes out at once, its detail right after it.
    queuedAtPauses.clear();
    passes(2);
    EXPECT_EQ(log.renders, (std::vector<std::string>{"first:0:0", "first:0:1", "other:0:0", "first:1:0", "first:1:1"}));
    EXPECT_EQ(queuedAtPauses, (std::vector<size_t>(3, 3u)));
    EXPECT_EQ(queued(*first), 4u);
}

TEST_F(WorkerTest, ASlowFirstDetailLetsItsPreviewOutFirst) {
    auto slot = openSlot("slow", true);
    const int g = slot->currentGeneration;
    setFrame(*slot, {request(g, 0, 0), request(g, 0, 1, 1, 64, 64)});
    std::vector<size_t> queuedAtPauses;
    log.atPause = [&](const RenderRequest& r, int pause) {
        if (r.kind != 1) return;
        queuedAtPauses.push_back(queued(*slot));
        const auto wait = std::chrono::duration<double>(RenderWorker::kTogetherSeconds + 0.01);
        if (pause == 1) std::this_thread::sleep_for(wait);
    };
    passes(1);
    EXPECT_EQ(queuedAtPauses, (std::vector<size_t>{0u, 0u, 1u}));
    EXPECT_EQ(queued(*slot), 2u);
}

TEST_F(WorkerTest, CachesOfOtherDocumentsGoBeforeARenderWhenTogetherTheyHoldTooMuch) {
    log.cachedPerRender = 20 << 20;
    auto a = openSlot("a", true);
    auto b = openSlot("b", true);
    a->lastFrameTime.store(nowSeconds() - 1.0);
    setFrame(*a, {request(a->currentGeneration, 0, 0)});
    passes(1);
    setFrame(*b, {request(b->currentGeneration, 0, 0)});
    passes(1);
    // 40 MiB held: before the next render for b, a's caches go, not b's own.
    EXPECT_TRUE(log.drops.empty());
    setFrame(*b, {request(b->currentGeneration, 0, 0), request(b->currentGeneration, 1, 0)});
    passes(1);
    EXPECT_EQ(log.drops, (std::vector<std::string>{"a"}));
    EXPECT_EQ(log.renders.size(), 3u);
}

TEST_F(WorkerTest, UrgentRequestPreemptsALowPriorityRender) {
    auto a = openSlot("a", true);
    auto b = openSlot("b", true);
    setFrame(*a, {request(a->currentGeneration, 5, 2)});
    log.atPause = [&](const RenderRequest& r, int pause) {
        if (r.page == 5 && pause == 1) setFrame(*b, {request(b->currentGeneration, 0, 0)});
    };
    worker.runPass(false);
    EXPECT_TRUE(log.renders.empty());  // abandoned at its pause
    EXPECT_EQ(queued(*a), 0u);
    passes(2);
    EXPECT_EQ(log.renders, (std::vector<std::string>{"b:0:0", "a:5:0"}));  // picked again later

    // Priority 0 and 1 renders are never pre-empted.
    log.renders.clear();
    setFrame(*a, {request(a->currentGeneration, 6, 1)});
    log.atPause = [&](const RenderRequest& r, int pause) {
        if (r.page == 6 && pause == 1) setFrame(*b, {request(b->currentGeneration, 1, 0)});
    };
    worker.runPass(false);
    EXPECT_EQ(log.renders, (std::vector<std::string>{"a:6:0"}));

    // An instance the host is not drawing ranks 3 lower, so even its priority-0 detail gives way.
    auto hidden = openSlot("hidden", false);
    setFrame(*a, {});
    setFrame(*b, {});
    log.renders.clear();
    setBackground(*hidden, {request(hidden->currentGeneration, 2, 0, 1)});
    log.atPause = [&](const RenderRequest& r, int pause) {
        if (r.page == 2 && pause == 1) setFrame(*b, {request(b->currentGeneration, 3, 0)});
    };
    worker.runPass(false);
    EXPECT_TRUE(log.renders.empty());
    passes(2);
    EXPECT_EQ(log.renders, (std::vector<std::string>{"b:3:0", "hidden:2:1"}));
}

TEST_F(WorkerTest, WithdrawnRequestsAndGoneInstancesProduceNothing) {
    auto s = openSlot("s", true);
    const int g = s->currentGeneration;
    setFrame(*s, {request(g, 3, 0)});
    log.atPause = [&](const RenderRequest&, int pause) {
        if (pause == 0) setFrame(*s, {request(g, 4, 0)});  // page 3 no longer wanted
    };
    worker.runPass(false);
    EXPECT_TRUE(log.renders.empty());
    EXPECT_EQ(queued(*s), 0u);

    // A render told to stop hears "stop" again however often it asks, even once the request is
    // wanted again: a picture document asks, to tell a stopped read from a damaged file (which
    // it would not try again).
    log.atPause = [&](const RenderRequest&, int pause) {
        if (pause == 0) setFrame(*s, {request(g, 4, 0)});
    };
    log.afterStop = [&] { setFrame(*s, {request(g, 5, 0)}); };
    setFrame(*s, {request(g, 5, 0)});
    worker.runPass(false);
    EXPECT_EQ(log.askedAgain, 1);
    EXPECT_TRUE(log.renders.empty());
    log.afterStop = nullptr;

    // The instance goes away mid-render: cancelled, and its document is deleted next pass.
    log.atPause = [&](const RenderRequest&, int pause) {
        if (pause == 0) s->alive.store(false);
    };
    worker.runPass(false);
    EXPECT_TRUE(log.renders.empty());
    EXPECT_EQ(log.docsDeleted, 0);
    worker.runPass(false);
    EXPECT_EQ(log.docsDeleted, 1);
    EXPECT_EQ(worker.slotCount(), 0u);
}

// What a host's health check reads: the counters follow the slots' requests and results, show
// the worker busy inside a pass only, and come back to nothing once the instance has gone.
TEST_F(WorkerTest, CountersFollowTheSlotsAndEmptyWhenTheInstanceGoes) {
    const int64_t documentsBefore = worker.counters().documents;
    auto s = openSlot("s", true);
    const int g = s->currentGeneration;
    setFrame(*s, {request(g, 1, 0, 0, 16, 8), request(g, 2, 1)});
    setBackground(*s, {request(g, 5, 3)});
    s->heldDetailBytes.store(4096);
    bool busyInside = false;
    log.atPause = [&](const RenderRequest&, int) { busyInside = worker.counters().busy; };
    worker.runPass(false);
    EXPECT_TRUE(busyInside);

    WorkerCounters c = worker.counters();
    EXPECT_FALSE(c.busy);
    EXPECT_EQ(c.slots, 1);
    EXPECT_EQ(c.documents, documentsBefore + 1);
    EXPECT_EQ(c.requests, 3);
    EXPECT_EQ(c.results, 1);
    EXPECT_EQ(c.resultBytes, 16 * 8 * 4);
    EXPECT_EQ(c.heldDetailBytes, 4096);

    s->alive.store(false);
    s.reset();
    worker.runPass(false);
    c = worker.counters();
    EXPECT_EQ(c.slots, 0);
    EXPECT_EQ(c.documents, documentsBefore);
    EXPECT_EQ(c.requests + c.results + c.resultBytes + c.heldDetailBytes, 0);
}

TEST_F(WorkerTest, StaleGenerationsAreNeitherRenderedNorDelivered) {
    auto s = openSlot("s", true);
    const int old = s->currentGeneration;
    setFrame(*s, {request(old, 1, 0)});
    // A new file is chosen while page 1 renders: the render is given up at once, so that the new
    // file opens without waiting, and nothing of it is queued.
    log.atPause = [&](const RenderRequest&, int pause) {
        if (pause == 2) {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->requestId = 2;
            s->path = "other";
        }
    };
    worker.runPass(false);   // starts page 1 of the old document, and gives it up
    EXPECT_EQ(queued(*s), 0u);
    log.atPause = nullptr;
    worker.runPass(false);   // opens "other": the publication empties the queue
    EXPECT_EQ(queued(*s), 0u);
    EXPECT_NE(s->currentGeneration, old);
    log.renders.clear();
    passes(2);  // the old generation's request no longer counts
    EXPECT_TRUE(log.renders.empty());
}

TEST_F(WorkerTest, MemoryLimitsForDetails) {
    // Hidden instances get details only within the budget, counting their undelivered results.
    RenderWorker small{&openStandIn, 6000};
    auto hidden = openSlot(small, "hidden", false);
    const int g = hidden->currentGeneration;
    setBackground(*hidden, {request(g, 0, 0, /*detail*/ 1, 30, 30), request(g, 1, 1, /*preview*/ 0, 30, 30)});
    for (int i = 0; i < 3; ++i) small.runPass(false);
    // 3600 bytes of detail fit; after the preview's 3600 bytes wait, nothing more would.
    EXPECT_EQ(log.renders, (std::vector<std::string>{"hidden:0:1", "hidden:1:0"}));
    setBackground(*hidden, {request(g, 2, 0, 1, 30, 30)});
    small.runPass(false);
    EXPECT_EQ(log.renders.size(), 2u);

    // An instance holding more than 768 MiB of details gets previews only, drawn or not.
    auto greedy = openSlot("greedy", true);
    greedy->heldDetailBytes.store(RenderWorker::kMaxHeldDetailBytes + 1);
    setFrame(*greedy, {request(greedy->currentGeneration, 0, 0, 1), request(greedy->currentGeneration, 1, 5, 0)});
    passes(2);
    EXPECT_EQ(log.renders.back(), "greedy:1:0");
    EXPECT_EQ(queued(*greedy), 1u);
}

namespace {
int g_idleCalls = 0;
void countIdle(void* user) { ++*static_cast<int*>(user); }
}  // namespace

TEST_F(WorkerTest, IdleCallbackOncePerDocumentForUndrawnInstances) {
    auto drawn = openSlot("drawn", true);
    auto hidden = std::make_shared<WorkerSlot>();
    hidden->path = "hidden";
    hidden->requestId = 1;
    hidden->lastFrameTime.store(nowSeconds() - 1.0);
    int drawnCalls = 0;
    g_idleCalls = 0;
    hidden->idleCallback = &countIdle;
    hidden->idleUser = &g_idleCalls;
    drawn->idleCallback = &countIdle;
    drawn->idleUser = &drawnCalls;
    worker.addSlot(hidden);
    passes(3);
    EXPECT_EQ(g_idleCalls, 1);
    EXPECT_EQ(drawnCalls, 0);
    {
        std::lock_guard<std::mutex> lock(hidden->mutex);
        hidden->requestId = 2;  // a new document: told once more
    }
    passes(2);
    EXPECT_EQ(g_idleCalls, 2);
}

TEST(ContentBounds, FindsTheInkWithABorder) {
    PageBitmap white;
    white.width = 100;
    white.height = 50;
    white.pixels.assign(100 * 50 * 4, 255);
    float x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    EXPECT_FALSE(detectContentBounds(white, false, x0, y0, x1, y1));
    EXPECT_EQ(x0, -1.f);  // untouched

    PageBitmap ink = white;
    for (int y = 10; y < 20; ++y)
        for (int x = 40; x < 60; ++x) ink.pixels[(y * 100 + x) * 4 + 1] = 100;  // a green-less block
    ASSERT_TRUE(detectContentBounds(ink, false, x0, y0, x1, y1));
    EXPECT_FLOAT_EQ(x0, 0.4f - 0.012f);
    EXPECT_FLOAT_EQ(x1, 0.6f + 0.012f);
    EXPECT_FLOAT_EQ(y0, 0.2f - 0.012f);
    EXPECT_FLOAT_EQ(y1, 0.4f + 0.012f);

    // On a transparent render white ink counts; clear pixels do not.
    PageBitmap clear;
    clear.width = clear.height = 10;
    clear.pixels.assign(400, 0);
    clear.pixels[(0 * 10 + 9) * 4 + 3] = 255;
    clear.pixels[(0 * 10 + 9) * 4 + 0] = 255;
    ASSERT_TRUE(detectContentBounds(clear, true, x0, y0, x1, y1));
    EXPECT_FLOAT_EQ(x1, 1.f);
    EXPECT_FLOAT_EQ(y0, 0.f);

    PageBitmap shortBuffer = white;
    shortBuffer.pixels.resize(10);
    EXPECT_FALSE(detectContentBounds(shortBuffer, false, x0, y0, x1, y1));
}

TEST_F(WorkerTest, InstancesNotDrawnForLongLetTheirCachesAndDetailsGo) {
    auto drawn = openSlot("drawn", true);
    auto idle = openSlot("idle", false);
    setFrame(*drawn, {request(drawn->currentGeneration, 0, 0)});
    setBackground(*idle, {request(idle->currentGeneration, 0, 0), request(idle->currentGeneration, 1, 2),
                          request(idle->currentGeneration, 0, 1, 1)});
    passes(4);
    ASSERT_EQ(queued(*idle), 3u);
    ASSERT_EQ(queued(*drawn), 1u);

    // Not drawn for longer than the parking time: its caches and undelivered details go, its
    // previews stay for its first frame back, and of what it asks for from then on only the
    // previews are rendered (a "Page" changed meanwhile shows at once when it is drawn again);
    // the drawn instance keeps everything.
    idle->lastFrameTime.store(nowSeconds() - RenderWorker::kParkSeconds - 1.0);
    log.renders.clear();
    setBackground(*idle, {request(idle->currentGeneration, 2, 0), request(idle->currentGeneration, 2, 1, 1)});
    passes(3);
    EXPECT_EQ(log.renders, (std::vector<std::string>{"idle:2:0"}));
    EXPECT_EQ(log.drops, (std::vector<std::string>{"idle"}));
    EXPECT_EQ(queued(*idle), 3u);  // the previews of pages 0, 1 and 2
    EXPECT_EQ(queued(*drawn), 1u);

    // Drawn again: rendered for as before, details too.
    idle->lastFrameTime.store(nowSeconds());
    log.renders.clear();
    setFrame(*idle, {request(idle->currentGeneration, 3, 0), request(idle->currentGeneration, 3, 1, 1)});
    passes(2);
    EXPECT_EQ(log.renders, (std::vector<std::string>{"idle:3:0", "idle:3:1"}));
}

TEST_F(WorkerTest, DocumentCachesTogetherStayWithinTheMemoryBudget) {
    RenderWorker small{&openStandIn, 5 << 20};  // room for five renders' caches
    auto older = openSlot(small, "older", true);
    auto newer = openSlot(small, "newer", true);
    older->lastFrameTime.store(nowSeconds() - 1.0);
    setFrame(*older, {request(older->currentGeneration, 0, 0), request(older->currentGeneration, 1, 0),
                      request(older->currentGeneration, 2, 0)});
    setFrame(*newer, {request(newer->currentGeneration, 0, 0), request(newer->currentGeneration, 1, 0),
                      request(newer->currentGeneration, 2, 0)});
    for (int i = 0; i < 8; ++i) small.runPass(false);
    // Six renders of 1 MiB each: the caches of the instance drawn longest ago went.
    EXPECT_EQ(log.renders.size(), 6u);
    EXPECT_EQ(log.drops, (std::vector<std::string>{"older"}));
}


TEST_F(WorkerTest, AFileThatChangesIsOpenedAgainOnlyOnceItHoldsStill) {
    // The worker looks at a playing PDF's file every few seconds; here each pass is made a look.
    // A file that differs from the one opened is opened again only when two looks in a row find
    // it the same: one still being written waits.
    testfiles::ScratchFolder scratch;
    const std::string path = scratch.file("talk.pdf");
    std::string bytes = "version 1";
    ASSERT_TRUE(fixtures::writeBytes(path, bytes));
    auto s = openSlot(path, true);
    ASSERT_EQ(log.opens, 1);
    const int firstGeneration = s->currentGeneration;
    auto look = [&] {
        s->nextWatchTime = 0.0;  // the worker's own field; this thread is the worker here
        worker.runPass(false);
    };
    look();
    EXPECT_EQ(log.opens, 1) << "a file that did not change was opened again";

    // Written in three pieces, one per look: nothing is opened while it grows.
    for (int piece = 0; piece < 3; ++piece) {
        bytes += " and more";
        ASSERT_TRUE(fixtures::writeBytes(path, bytes));
        look();
        EXPECT_EQ(log.opens, 1) << "opened while still being written, piece " << piece;
    }
    // The next look finds it as the last one did: opened again, and published as a reload.
    look();
    EXPECT_EQ(log.opens, 2);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        EXPECT_TRUE(s->reloaded);
        EXPECT_NE(s->documentGeneration, firstGeneration);
    }
    // From then on it is the file opened: looks open nothing more.
    look();
    look();
    EXPECT_EQ(log.opens, 2);
}
