// Where a picture-folder instance stands after its watched folder was read again: the same
// picture when the list changes around it, the newest arrival with "Jump To New" (through the
// configured transition in a paged layout, at once in a scroll layout), and the same place,
// held within the list, when the shown picture goes. The published state is written into the
// instance's slot as the worker writes it; frames run on a real GL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "detached_player.h"
#include "gl_context.h"
#include "shell/player.h"

using namespace quirra;
using quirra::testsupport::detachFromWorker;

namespace {

struct Row {
    const char* what;
    float layout;  // "Layout" option: 0 "Single", 1 "Two Up", 2 "Scroll Vertical"
    std::vector<std::string> before;
    int shownView;  // reached with "Cut" before the reload
    bool jumpToNew;
    std::vector<std::string> after;
    int view;                 // expected afterwards
    double scrollPosition;    // expected afterwards (scroll layouts)
    bool transition;          // a transition runs to the view
};

// As the worker publishes: a reload also says where each page of the list before stands now,
// and which arrival is the newest (here the last new name in list order).
// The arrivals default to the newest alone; `arrivals` names them in the order they came.
void publish(WorkerSlot& slot, int generation, const std::vector<std::string>& names, bool reloaded,
             const std::vector<std::string>& before = {}, const std::vector<std::string>* arrivals = nullptr) {
    std::vector<int> moves;
    int newest = -1;
    if (reloaded) {
        for (const std::string& old : before) {
            const auto it = std::find(names.begin(), names.end(), old);
            moves.push_back(it == names.end() ? -1 : int(it - names.begin()));
        }
        for (size_t j = 0; j < names.size(); ++j)
            if (std::find(before.begin(), before.end(), names[j]) == before.end()) newest = int(j);
    }
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.movesFrom = slot.documentGeneration;
    slot.pageMoves = moves;
    if (arrivals)
        slot.arrivals.insert(slot.arrivals.end(), arrivals->begin(), arrivals->end());
    else if (newest >= 0)
        slot.arrivals.push_back(names[size_t(newest)]);
    slot.loading = false;
    slot.documentGeneration = generation;
    slot.code = 0;
    slot.reloaded = reloaded;
    slot.pageSizes.assign(names.size(), {160.f, 90.f});
    slot.pageNames = std::make_shared<const std::vector<std::string>>(names);
    slot.publishedRequestId = slot.requestId;  // an answer to the current request
    slot.publishGeneration += 1;
}

TEST(FolderSync, WatchedFolderReloadsKeepOrMoveThePlace) {
    std::string error;
    auto ctx = qhost::GlContext::create(160, 90, &error);
    ASSERT_TRUE(ctx) << error;
    ASSERT_TRUE(loadGlEntryPoints());

    const std::vector<std::string> abcd = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    const std::vector<std::string> six = {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg"};
    const Row rows[] = {
        {"an arrival before the shown picture", 0, abcd, 2, false, {"a.jpg", "aa.jpg", "b.jpg", "c.jpg", "d.jpg"}, 3,
         3, false},
        {"Jump To New: a forward move to it", 0, abcd, 2, true, {"a.jpg", "aa.jpg", "b.jpg", "c.jpg", "d.jpg"}, 1, 3,
         true},
        {"Jump To New with nothing new", 0, abcd, 2, true, {"a.jpg", "c.jpg", "d.jpg"}, 1, 1, false},
        {"the shown picture deleted", 0, abcd, 3, false, {"a.jpg", "b.jpg", "c.jpg"}, 2, 2, false},
        {"Two Up: two arrivals before pictures 5 and 6", 1, six, 2, false,
         {"p0a.jpg", "p0b.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg"}, 3, 6, false},
        {"scroll layout: the arrival at once", 2, abcd, 2, true, {"a.jpg", "aa.jpg", "b.jpg", "c.jpg", "d.jpg"}, 0, 1,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FolderPlugin p;
        auto slot = p.workerSlot();
        const auto idx = [&](ParamId id) { return static_cast<uint32_t>(p.hostIndexOf(id)); };
        ASSERT_TRUE(detachFromWorker(p));
        const ffgl::Viewport viewport{0, 0, 160, 90};
        ASSERT_EQ(p.InitGL(&viewport), 0u);
        ctx->bindHostFramebuffer();
        const ffgl::ProcessOpenGL frame{0, nullptr, ctx->fbo()};
        ASSERT_EQ(p.SetFloatParameter(idx(kAutoPlay), 0.f), 0u);
        ASSERT_EQ(p.SetFloatParameter(idx(kTransition), 0.f), 0u);  // "Cut" to reach the start
        ASSERT_EQ(p.SetFloatParameter(idx(kLayout), row.layout), 0u);
        publish(*slot, 100, row.before, false);
        ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
        const int views = p.navigator().viewCount();
        if (p.navigator().scrolling()) {
            ASSERT_EQ(p.SetFloatParameter(idx(kPage), float(row.shownView) / float(row.before.size() - 1)), 0u);
        } else {
            ASSERT_EQ(p.SetFloatParameter(idx(kPage), float(row.shownView) / float(views - 1)), 0u);
        }
        for (int i = 0; i < 3; ++i) ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
        if (p.navigator().scrolling())
            ASSERT_NEAR(p.navigator().scrollPosition, row.shownView, 0.01);
        else
            ASSERT_EQ(p.navigator().currentView, row.shownView);

        ASSERT_EQ(p.SetFloatParameter(idx(kTransition), 1.f), 0u);  // "Fade"
        ASSERT_EQ(p.SetFloatParameter(idx(kDuration), 3.f), 0u);
        ASSERT_EQ(p.SetFloatParameter(idx(kJumpToNew), row.jumpToNew ? 1.f : 0.f), 0u);
        publish(*slot, 101, row.after, true, row.before);
        ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
        const Navigator& nav = p.navigator();
        EXPECT_EQ(nav.pageCount, static_cast<int>(row.after.size()));
        if (nav.scrolling()) {
            EXPECT_NEAR(nav.scrollPosition, row.scrollPosition, 0.01);
        } else {
            EXPECT_EQ(nav.currentView, row.view);
        }
        EXPECT_EQ(nav.transition.active, row.transition);
        if (row.transition) {
            EXPECT_TRUE(nav.transition.forward);  // forward whatever the direction
            EXPECT_EQ(nav.transition.toView, row.view);
        }
        ASSERT_EQ(p.DeInitGL(), 0u);
    }
}

// A big folder's reloads: the shown picture keeps its time on screen (auto play and motion go on)
// unless it changes, and the old and new names are matched by the worker, not on this thread.
// One folder instance on a real GL context, detached from the worker: the test publishes.
class DetachedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ctx_ = qhost::GlContext::create(160, 90, &error);
        ASSERT_TRUE(ctx_) << error;
        ASSERT_TRUE(loadGlEntryPoints());
        slot = p.workerSlot();
        ASSERT_TRUE(detachFromWorker(p));
        const ffgl::Viewport viewport{0, 0, 160, 90};
        ASSERT_EQ(p.InitGL(&viewport), 0u);
        ctx_->bindHostFramebuffer();
        frame = ffgl::ProcessOpenGL{0, nullptr, ctx_->fbo()};
    }
    void TearDown() override { EXPECT_EQ(p.DeInitGL(), 0u); }
    uint32_t idx(ParamId id) { return static_cast<uint32_t>(p.hostIndexOf(id)); }

    std::unique_ptr<qhost::GlContext> ctx_;
    FolderPlugin p;
    std::shared_ptr<WorkerSlot> slot;
    ffgl::ProcessOpenGL frame{};
};

TEST_F(DetachedFolder, ReloadsOfABigFolderKeepTheShownPicturesTime) {
    ASSERT_EQ(p.SetFloatParameter(idx(kTransition), 0.f), 0u);  // "Cut"
    ASSERT_EQ(p.SetFloatParameter(idx(kSeconds), 1.f), 0u);     // auto play at its longest interval

    std::vector<std::string> names;
    for (int i = 0; i < 19000; ++i) names.push_back("IMG_" + std::to_string(10000 + i) + ".JPG");
    publish(*slot, 100, names, false);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kPage), 5000.f / 18999.f), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    ASSERT_EQ(p.navigator().currentView, 5000);
    const double shownSince = p.navigator().pageChangeTime;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    const double elapsed = p.navigator().autoPlayElapsed;
    ASSERT_GT(elapsed, 0.0);

    // An arrival before the shown picture: one place further on, its time running on.
    std::vector<std::string> more = names;
    more.insert(more.begin(), "IMG_0001.JPG");
    publish(*slot, 101, more, true, names);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    EXPECT_EQ(p.navigator().currentView, 5001);
    EXPECT_EQ(p.navigator().pageChangeTime, shownSince);
    EXPECT_GE(p.navigator().autoPlayElapsed, elapsed);
    EXPECT_EQ(p.nameIndexBuilds(), 0);

    // Two reloads between frames: the second one's moves are about a list never shown, so the
    // names are matched here, once, and the place is still right.
    std::vector<std::string> evenMore = more;
    evenMore.insert(evenMore.begin(), "IMG_0002.JPG");
    publish(*slot, 102, evenMore, true, more);
    std::vector<std::string> most = evenMore;
    most.insert(most.begin(), "IMG_0000.JPG");
    publish(*slot, 103, most, true, evenMore);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    EXPECT_EQ(p.navigator().currentView, 5003);
    EXPECT_EQ(p.nameIndexBuilds(), 1);
    EXPECT_EQ(p.navigator().pageChangeTime, shownSince);

    // "Jump To New": the arrival is a new picture on screen, its time starts again.
    ASSERT_EQ(p.SetFloatParameter(idx(kJumpToNew), 1.f), 0u);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    const double beforeJump = p.navigator().autoPlayElapsed;
    std::vector<std::string> last = most;
    last.push_back("IMG_99999.JPG");
    publish(*slot, 104, last, true, most);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    EXPECT_EQ(p.navigator().currentView, 19003);
    EXPECT_GT(p.navigator().pageChangeTime, shownSince);
    EXPECT_LT(p.navigator().autoPlayElapsed, beforeJump);
}

// Going round from the last picture to the first is a new pass; the instance tells the worker
// its pass and the picture it shows, which a shuffled folder orders by.
TEST_F(DetachedFolder, GoingRoundTellsTheWorkerANewPass) {
    ASSERT_EQ(p.SetFloatParameter(idx(kAutoPlay), 0.f), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kTransition), 0.f), 0u);
    publish(*slot, 100, {"c.jpg", "a.jpg", "d.jpg", "b.jpg"}, false);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kPage), 1.f), 0u);  // the last picture
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    ASSERT_EQ(p.navigator().currentView, 3);
    const auto told = [&] {
        std::lock_guard<std::mutex> lock(slot->mutex);
        return std::make_pair(slot->shufflePass, slot->shownName);
    };
    EXPECT_EQ(told(), std::make_pair(0, std::string("b.jpg")));
    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(p.SetFloatParameter(idx(kNext), 0.f), 0u);
        ASSERT_EQ(p.SetFloatParameter(idx(kNext), 1.f), 0u);  // wraps to the first
        ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
        EXPECT_EQ(told(), std::make_pair(round, std::string("c.jpg")));
        for (int step = 0; step < 3; ++step) {
            ASSERT_EQ(p.SetFloatParameter(idx(kNext), 0.f), 0u);
            ASSERT_EQ(p.SetFloatParameter(idx(kNext), 1.f), 0u);
            ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
        }
        EXPECT_EQ(told(), std::make_pair(round, std::string("b.jpg")));  // stepping on is no new pass
    }
}

// With auto play, arrivals queue up in the order they came, each shown for one interval, and the
// show then goes on after the picture it left for them; an arrival that comes meanwhile joins the
// queue. Before, every arrival jumped to the newest and the show went on from there.
TEST_F(DetachedFolder, ArrivalsWithAutoPlayQueueUpAndTheLoopGoesOn) {
    ASSERT_EQ(p.SetFloatParameter(idx(kAutoPlay), 0.f), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kTransition), 0.f), 0u);  // "Cut"
    ASSERT_EQ(p.SetFloatParameter(idx(kSeconds), 0.f), 0u);     // the shortest interval, half a second
    ASSERT_EQ(p.SetFloatParameter(idx(kJumpToNew), 1.f), 0u);
    const std::vector<std::string> six = {"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg", "p6.jpg"};
    publish(*slot, 100, six, false);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kPage), 0.4f), 0u);  // p3
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    ASSERT_EQ(p.navigator().currentView, 2);
    ASSERT_EQ(p.SetFloatParameter(idx(kAutoPlay), 1.f), 0u);

    const auto shownName = [&] { return p.docSnapshot().names()[size_t(p.navigator().anchorPage)]; };
    std::vector<std::string> shown;
    const auto note = [&] {
        if (shown.empty() || shown.back() != shownName()) shown.push_back(shownName());
    };
    note();
    // Three arrivals in one reading, whole in another order than their names'.
    std::vector<std::string> nine = six;
    for (const char* n : {"z1.jpg", "z2.jpg", "z3.jpg"}) nine.push_back(n);
    const std::vector<std::string> came = {"z2.jpg", "z1.jpg", "z3.jpg"};
    publish(*slot, 101, nine, true, six, &came);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    note();
    EXPECT_EQ(shownName(), "z2.jpg");  // the first at once
    const double firstShown = nowSeconds();

    bool fourthPublished = false;
    std::vector<std::string> ten = nine;
    ten.insert(ten.begin() + 3, "p3b.jpg");  // named among the pictures the show goes on to
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.size() < 8 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
        note();
        if (!fourthPublished && shownName() == "z1.jpg") {
            const std::vector<std::string> one = {"p3b.jpg"};
            publish(*slot, 102, ten, true, nine, &one);
            fourthPublished = true;
        }
    }
    const std::vector<std::string> expected = {"p3.jpg", "z2.jpg", "z1.jpg", "z3.jpg", "p3b.jpg",
                                               "p4.jpg", "p5.jpg", "p6.jpg"};
    EXPECT_EQ(shown, expected);
    // Each one interval: five steps of at least half a second after the first arrival.
    EXPECT_GE(nowSeconds() - firstShown, 5 * 0.5 - 0.05);
}

// Without auto play the newest arrival is jumped to; either way an arrival never cuts a running
// transition short: the transition finishes between its pictures, renumbered, and the move to
// the arrival starts after it.
TEST_F(DetachedFolder, AnArrivalWaitsForTheRunningTransition) {
    ASSERT_EQ(p.SetFloatParameter(idx(kAutoPlay), 0.f), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kTransition), 1.f), 0u);  // "Fade"
    ASSERT_EQ(p.SetFloatParameter(idx(kDuration), 0.1f), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kJumpToNew), 1.f), 0u);
    const std::vector<std::string> four = {"b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    publish(*slot, 100, four, false);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    ASSERT_EQ(p.navigator().currentView, 0);
    ASSERT_EQ(p.SetFloatParameter(idx(kDuration), 2.f), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kNext), 0.f), 0u);
    ASSERT_EQ(p.SetFloatParameter(idx(kNext), 1.f), 0u);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    ASSERT_TRUE(p.navigator().transition.active);
    const double started = p.navigator().transition.startTime;

    // Two arrivals, one before the pictures in the transition: it runs on, b and c one further.
    const std::vector<std::string> six = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"};
    const std::vector<std::string> came = {"a.jpg", "f.jpg"};
    publish(*slot, 101, six, true, four, &came);
    ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    const Navigator& nav = p.navigator();
    EXPECT_EQ(nav.currentView, 2);  // c.jpg
    EXPECT_TRUE(nav.transition.active);
    EXPECT_EQ(nav.transition.fromView, 1);
    EXPECT_EQ(nav.transition.toView, 2);
    EXPECT_EQ(nav.transition.startTime, started);

    // After it, the newest: f.jpg, with a transition of its own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (nav.currentView == 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(p.ProcessOpenGL(&frame), 0u);
    }
    EXPECT_EQ(nav.currentView, 5);
    EXPECT_GE(nowSeconds() - started, 2.0);
    EXPECT_TRUE(nav.transition.active);
    EXPECT_EQ(nav.transition.fromView, 2);
}

}  // namespace
