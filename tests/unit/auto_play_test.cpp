// Auto play by seconds and by host beats, and continuous scrolling, frame by frame.
#include "play/auto_play.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

using namespace quirra;

namespace {

// An instance's navigation as the frame driver runs it: events aside, auto play, then the
// scroll move and the transition end.
struct Playing {
    Navigator nav;
    AutoPlayState state;
    AutoPlaySettings settings;
    BeatClock clock;
    std::vector<std::pair<float, float>> sizes;
    LayoutInput layout;
    double now = 100.0;

    Playing(int mode, int pages, bool loop = true) : sizes(static_cast<size_t>(pages), {800.f, 600.f}) {
        nav.pageCount = pages;
        nav.applyLayoutChange(mode);
        nav.settings = NavSettings{0, 0.5f, loop};
        settings.on = true;
        settings.loop = loop;
        layout.layoutMode = mode;
        layout.W = 1920;
        layout.H = 1080;
        layout.spacing = 0.02f;
        layout.loop = loop;
        layout.pageSizes = &sizes;
    }
    // One frame dt seconds after the last; true when it moved to another view.
    bool frame(double dt) {
        now += dt;
        const int before = nav.currentView;
        runAutoPlay(nav, state, settings, clock, layout, now, dt);
        nav.advance(now);
        return nav.currentView != before;
    }
    // Frames of dt until `seconds` have passed; the frames (1-based) that stepped.
    std::vector<int> run(double seconds, double dt) {
        std::vector<int> steps;
        const int count = static_cast<int>(std::lround(seconds / dt));
        for (int i = 1; i <= count; ++i)
            if (frame(dt)) steps.push_back(i);
        return steps;
    }
    // Scroll position to the output pixels of the strip: where page `page` starts along x.
    float pageEdge(int page) const {
        for (const PagePlacement& p : buildScrollPlacements(layout, nav.scrollPosition).placements)
            if (p.page == page) return p.x;
        ADD_FAILURE() << "page " << page << " not on screen";
        return 0.f;
    }
};

TEST(AutoPlay, BeatsStepOnTheBlockBoundaryOfTheHostsBars) {
    const struct Case {
        const char* what;
        int beatsOption;
        std::vector<float> phases;  // one bar phase before each frame
        std::vector<int> steps;     // frames that step
    } cases[] = {
        // 0 -> 0.99 -> 0.01: beat 3.96 -> 4.04, the start of the second block of four.
        {"Beats 4", 2, {0.f, 0.99f, 0.01f}, {3}},
        {"Beats 8 waits a bar more", 3, {0.f, 0.99f, 0.01f, 0.5f, 0.99f, 0.01f}, {6}},
        {"Beats 1 on every beat", 0, {0.f, 0.2f, 0.26f, 0.3f, 0.51f, 0.76f}, {3, 5, 6}},
        {"a jump over several blocks steps once", 0, {0.f, 0.9f, 0.95f}, {2}},
        {"out-of-range index counts as 32", 9, {0.f, 0.99f, 0.01f, 0.99f, 0.01f, 0.99f, 0.01f, 0.99f, 0.01f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Playing p(kSingle, 40);
        p.settings.beats = true;
        p.settings.beatsOption = c.beatsOption;
        std::vector<int> steps;
        for (size_t i = 0; i < c.phases.size(); ++i) {
            p.clock.update(c.phases[i]);
            if (p.frame(1.0 / 60)) steps.push_back(static_cast<int>(i + 1));
        }
        EXPECT_EQ(steps, c.steps);
    }
    EXPECT_EQ(beatsPerStep(-1), 1);
    EXPECT_EQ(beatsPerStep(5), 32);
}

TEST(AutoPlay, SecondsTimingAndItsFallbacks) {
    const struct Case {
        const char* what;
        bool beats;
        float seconds;
        std::vector<int> steps;  // frames of 1/8 s over 2 s
    } cases[] = {
        {"every second", false, 1.f, {8, 16}},
        {"0.2 acts as 0.5", false, 0.2f, {4, 8, 12, 16}},
        {"beats without beat information time by seconds", true, 1.f, {8, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Playing p(kSingle, 40);
        p.settings.beats = c.beats;
        p.settings.seconds = c.seconds;
        p.frame(0.0);  // the first frame starts the interval
        EXPECT_EQ(p.run(2.0, 0.125), c.steps);
    }
}

TEST(AutoPlay, StartingResumingAndChangingBeatsNeverStepAtOnce) {
    // Turned on long after the last step: the first step comes one full interval later.
    Playing p(kSingle, 40);
    p.settings.on = false;
    p.settings.seconds = 1.f;
    p.nav.autoPlayElapsed = 30.0;
    p.run(3.0, 0.125);
    p.settings.on = true;
    EXPECT_FALSE(p.frame(0.125));
    EXPECT_EQ(p.run(1.0, 0.125), std::vector<int>{7});

    // By beats: turned on in a frame that crosses a block boundary.
    Playing b(kSingle, 40);
    b.settings.beats = true;
    b.settings.beatsOption = 0;
    b.settings.on = false;
    b.clock.update(0.1f);
    b.frame(0.1);
    b.settings.on = true;
    b.clock.update(0.3f);
    EXPECT_FALSE(b.frame(0.1));
    b.clock.update(0.55f);
    EXPECT_TRUE(b.frame(0.1));

    // "Beats" changed from 8 to 1 mid-bar: a new block count, but no step until the next beat.
    b.settings.beatsOption = 3;
    b.clock.update(0.6f);
    b.frame(0.1);
    b.settings.beatsOption = 0;
    EXPECT_FALSE(b.frame(0.1));
    b.clock.update(0.8f);
    EXPECT_TRUE(b.frame(0.1));

    // Manual navigation restarts the seconds interval.
    Playing m(kSingle, 40);
    m.settings.seconds = 1.f;
    m.frame(0.0);
    m.run(0.75, 0.125);
    m.nav.goToView(5, true, m.now);
    EXPECT_EQ(m.run(1.5, 0.125), std::vector<int>{8});
}

// What the block count follows changing: the "Timing" mode, or beat information arriving for
// the first time. The block is taken as it is then, and the step waits for the next boundary.
TEST(AutoPlay, ANewBeatGridNeverStepsAtOnce) {
    const struct Frame {
        bool beats;   // "Timing" is "Beats (BPM)"
        float phase;  // the host's bar phase sent before the frame; negative: none sent
    } secondsThenBeats[] = {{false, 0.f},  {false, 0.3f}, {false, 0.55f}, {false, 0.8f}, {false, 0.1f},
                            {true, 0.35f}, {true, 0.4f},  {true, 0.55f}},
      firstBeatInformation[] = {{true, -1.f}, {true, -1.f}, {true, 0.6f}, {true, 0.7f}, {true, 0.8f}};
    const struct Case {
        const char* what;
        const Frame* frames;
        size_t count;
        std::vector<int> steps;  // frames (1-based) that step, "Beats" 1
    } cases[] = {
        {"Timing switched from Seconds to Beats mid-beat", secondsThenBeats, std::size(secondsThenBeats), {8}},
        {"the first beat information in Beats mode", firstBeatInformation, std::size(firstBeatInformation), {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Playing p(kSingle, 40);
        p.settings.seconds = 60.f;  // no step by seconds in these few frames
        p.settings.beatsOption = 0;
        std::vector<int> steps;
        for (size_t i = 0; i < c.count; ++i) {
            p.settings.beats = c.frames[i].beats;
            if (c.frames[i].phase >= 0.f) p.clock.update(c.frames[i].phase);
            if (p.frame(0.1)) steps.push_back(static_cast<int>(i + 1));
        }
        EXPECT_EQ(steps, c.steps);
    }
}

// Looping auto play in a scroll layout whose moves outlast the interval: every step still moves
// the strip one page on, so it keeps the pace of the interval however long it runs.
TEST(AutoPlay, LoopedScrollingKeepsThePaceOfTheInterval) {
    Playing p(kScrollVertical, 7, true);
    p.nav.settings.transition = 1;  // "Fade"
    p.nav.settings.duration = 1.5f;
    p.settings.seconds = 0.5f;
    p.frame(0.0);
    const double dt = 1.0 / 60;
    double passed = 0.0;  // pages the strip moved through in the last 20 s
    for (int frame = 1; frame <= 60 * 40; ++frame) {
        const double before = p.nav.scrollPosition;
        p.frame(dt);
        ASSERT_GE(p.nav.scrollPosition, 0.0) << "frame " << frame;
        ASSERT_LT(p.nav.scrollPosition, 7.0) << "frame " << frame;
        // The strip moves well under half a round a frame: the short way round is the way it went.
        double step = p.nav.scrollPosition - before;
        step -= 7.0 * std::round(step / 7.0);
        if (frame > 60 * 20) passed += step;
    }
    // 2 pages a second; the strip may lag behind the steps by less than a round.
    EXPECT_NEAR(passed, 40.0, 7.0);
}

TEST(AutoPlay, LoopWrapsForwardsOrHoldsTheLastView) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "Loop on" : "Loop off");
        Playing p(kTwoPages, 6, loop);
        p.nav.settings.transition = 1;  // "Fade"
        p.settings.seconds = 0.5f;
        p.nav.goToView(2, true, p.now);  // the last view
        p.nav.transition.active = false;
        p.frame(0.0);
        p.run(1.0, 0.125);
        if (loop) {
            EXPECT_EQ(p.nav.currentView, 1);  // 2 -> 0 -> 1
        } else {
            EXPECT_EQ(p.nav.currentView, 2);
            EXPECT_FALSE(p.nav.transition.active);
        }
    }
    // The wrap to the start is a forward transition.
    Playing w(kSingle, 3, true);
    w.nav.settings.transition = 1;
    w.nav.currentView = 2;
    w.settings.seconds = 0.5f;
    w.frame(0.0);
    w.run(0.5, 0.125);
    EXPECT_EQ(w.nav.currentView, 0);
    EXPECT_TRUE(w.nav.transition.active);
    EXPECT_TRUE(w.nav.transition.forward);
    EXPECT_EQ(w.nav.transition.fromView, 2);

    // Scroll layouts step page by page; without "Loop" they stop at the last one.
    Playing s(kScrollVertical, 3, false);
    s.settings.seconds = 0.5f;
    s.frame(0.0);
    s.run(3.0, 0.125);
    EXPECT_DOUBLE_EQ(s.nav.scrollPosition, 2.0);
}

TEST(AutoPlay, ContinuousScrollingMovesAtTheSamePixelSpeedForEveryPage) {
    // 800 x 600 and 400 x 600 pages in "Scroll Horizontal" on 1920 x 1080: 1.2 x 0.5^2 x 1920
    // = 576 pixels per second, whichever page passes.
    const struct Case {
        const char* what;
        float speed;
        double start;
        int page;          // a page on screen throughout
        float pixelsPerSecond;
    } cases[] = {
        {"forwards on a wide page", 0.5f, 0.2, 0, -576.f},
        {"backwards on a wide page", -0.5f, 0.6, 0, 576.f},
        {"forwards on a narrow page", 0.5f, 1.2, 1, -576.f},
        {"full speed", 1.f, 1.1, 1, -2304.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Playing p(kScrollHorizontal, 4);
        p.sizes[1] = {400.f, 600.f};
        p.settings.on = false;
        p.settings.scrollSpeed = c.speed;
        p.nav.scrollPosition = c.start;
        const float before = p.pageEdge(c.page);
        p.run(0.1, 0.05);
        EXPECT_NEAR(p.pageEdge(c.page) - before, c.pixelsPerSecond * 0.1f, 0.5f);
    }
}

TEST(AutoPlay, ContinuousScrollingEndsWrapsAndLeavesPagedLayoutsAlone) {
    const struct Case {
        const char* what;
        int mode;
        float speed;
        bool loop, on;
        double start, seconds;
        double expected;
    } cases[] = {
        {"stops at the last page", kScrollVertical, 1.f, false, true, 2.5, 5.0, 3.0},
        {"stops at the start backwards", kScrollVertical, -1.f, false, false, 0.4, 5.0, 0.0},
        {"wraps forwards with Loop", kScrollVertical, 1.f, true, false, 3.9, 0.2, -1.0},
        {"0.001 leaves auto play in charge", kScrollVertical, 0.001f, false, true, 1.0, 0.75, 2.0},
        {"no effect when paged", kSingle, 1.f, false, false, 0.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Playing p(c.mode, 4, c.loop);
        p.settings.on = c.on;
        p.settings.seconds = 0.5f;
        p.settings.scrollSpeed = c.speed;
        p.nav.scrollPosition = c.start;
        p.frame(0.0);
        p.run(c.seconds, 0.125);
        if (c.expected >= 0.0) {
            EXPECT_NEAR(p.nav.scrollPosition, c.expected, 1e-9);
        } else {
            EXPECT_GE(p.nav.scrollPosition, 0.0);
            EXPECT_LT(p.nav.scrollPosition, 0.5);
        }
        if (c.mode == kSingle) {
            EXPECT_EQ(p.nav.currentView, 0);
        }
    }
    // A step that starts a scroll move is ended by the continuous scrolling in the same frame.
    Playing m(kScrollVertical, 10);
    m.nav.settings.transition = 1;
    m.settings.on = false;
    m.settings.scrollSpeed = 0.5f;
    m.nav.scrollPosition = 2.0;
    m.nav.stepBy(+1, m.now, true);
    ASSERT_TRUE(m.nav.scroll.active);
    m.frame(0.05);
    EXPECT_FALSE(m.nav.scroll.active);
    EXPECT_GT(m.nav.scrollPosition, 2.0);
    EXPECT_LT(m.nav.scrollPosition, 2.1);
}

}  // namespace
