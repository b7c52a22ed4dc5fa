// Views, navigation events, page-number jumps, layout switches and transition timing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "play/navigation.h"

using namespace quirra;

namespace {

// Counts how often the navigator reports a new position. A step that is refused has to leave the
// count alone, and one that is carried out adds exactly one.
struct CountingSink : PositionSink {
    int calls = 0;
    void updatePositionDisplay() override { ++calls; }
};

// The layout is applied under default settings, because the settings are replaced only afterwards.
// They are filled by position as transition, duration and loop, so a change to the order of the
// fields in NavSettings would silently mix them up here.
Navigator makeNav(int mode, int pages, int transition = 0, float duration = 0.5f, bool loop = false) {
    Navigator nav;
    nav.pageCount = pages;
    nav.applyLayoutChange(mode);
    nav.settings = NavSettings{transition, duration, loop};
    return nav;
}

// Copies only the first count entries of the page array, so an empty view becomes an empty vector
// and can be compared directly with the expected lists.
std::vector<int> pages(const ViewPages& v) { return std::vector<int>(v.page, v.page + v.count); }

// The page number the position label starts with ("3 / 12": 3).
int labelPage(const Navigator& nav) { return std::stoi(nav.positionLabel()); }

}  // namespace

TEST(Navigation, ViewsOfEachLayout) {
    struct Case {
        int mode, n;
        std::vector<std::vector<int>> views;
    };
    // The cover layout shows page 0 alone and pairs the rest, so 5 pages give {0}, {1, 2}, {3, 4},
    // while 4 pages leave index 3 alone at the end. No pages means no views, not one empty view.
    const Case cases[] = {
        {kSingle, 3, {{0}, {1}, {2}}},
        {kTwoPages, 5, {{0, 1}, {2, 3}, {4}}},
        {kTwoPagesCover, 5, {{0}, {1, 2}, {3, 4}}},
        {kTwoPagesCover, 4, {{0}, {1, 2}, {3}}},
        {kScrollVertical, 2, {{0}, {1}}},
        {kTwoPages, 0, {}},
    };
    for (const Case& c : cases) {
        // A wrong count ends the test here, because the loop below asks for views by the expected
        // count.
        ASSERT_EQ(viewCountFor(c.mode, c.n), static_cast<int>(c.views.size())) << c.mode << "/" << c.n;
        for (size_t v = 0; v < c.views.size(); ++v) {
            EXPECT_EQ(pages(pagesOfViewFor(c.mode, c.n, static_cast<int>(v))), c.views[v]);
            // Checks the opposite mapping too: each page listed in a view has to lead back to that
            // same view, or a layout switch would land elsewhere.
            for (int p : c.views[v]) EXPECT_EQ(viewOfPageFor(c.mode, c.n, p), static_cast<int>(v));
        }
    }
    EXPECT_TRUE(pagesOfViewFor(kTwoPages, 0, 0).count == 0);
    EXPECT_EQ(pages(pagesOfViewFor(kTwoPagesCover, 5, 99)), (std::vector<int>{3, 4}));  // clamped
}

TEST(Navigation, LayoutOptionsMapPerKind) {
    // The same option number means different layouts by kind. A folder has no cover layout, so
    // option 2 is kTwoPagesCover for a PDF but kScrollVertical for a folder, and the later options
    // move up by one.
    const int pdf[] = {kSingle, kTwoPages, kTwoPagesCover, kScrollVertical, kScrollHorizontal};
    const int folder[] = {kSingle, kTwoPages, kScrollVertical, kScrollHorizontal};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(layoutModeFromValue(kKindPdf, static_cast<float>(i)), pdf[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(layoutModeFromValue(kKindFolder, static_cast<float>(i)), folder[i]);
    // The option arrives as a float and need not be whole: 2.4 still selects option 2.
    EXPECT_EQ(layoutModeFromValue(kKindPdf, 2.4f), kTwoPagesCover);
}

TEST(Navigation, LabelsAndDisplayFollowThePosition) {
    Navigator cover = makeNav(kTwoPagesCover, 5);
    // View 1 of the cover layout holds indices 1 and 2, and labels count from 1, hence "2-3". In
    // the plain two-page layout below, view 2 holds only index 4, so its label is a single number.
    cover.currentView = 1;
    EXPECT_EQ(cover.positionLabel(), "2-3 / 5");
    Navigator two = makeNav(kTwoPages, 5);
    two.currentView = 2;
    EXPECT_EQ(two.positionLabel(), "5 / 5");

    Navigator single = makeNav(kSingle, 7);
    single.goToView(3, true, 1.0);
    // The display value is the index over the last index, not over the page count: 3 / (7 - 1) =
    // 0.5.
    EXPECT_FLOAT_EQ(single.displayValue(), 0.5f);
    EXPECT_EQ(single.displayName(), "Page 4 / 7");

    Navigator empty = makeNav(kSingle, 0);
    EXPECT_EQ(empty.positionLabel(), "No PDF");
    EXPECT_EQ(empty.displayName(), "Page (no PDF)");
    // Only the kind changes here, which shows that the wording for an empty navigator is chosen
    // when the name is asked for.
    empty.kind = kKindFolder;
    EXPECT_EQ(empty.displayName(), "Slide (no images)");

    Navigator scroll = makeNav(kScrollVertical, 10);
    // Cutting 2.99995 down to a whole number would give index 2. The slack counts it as index 3,
    // so the label says 4 and the value is 3 / 9.
    scroll.scrollPosition = 2.99995;  // within the slack of page 3
    EXPECT_EQ(scroll.positionLabel(), "4 / 10");
    EXPECT_FLOAT_EQ(scroll.displayValue(), 3.f / 9.f);
}

TEST(Navigation, StepsAtTheEnds) {
    CountingSink sink;
    Navigator nav = makeNav(kSingle, 4, /*Fade*/ 1, 0.5f, /*loop*/ false);
    nav.sink = &sink;
    nav.currentView = 3;
    nav.autoPlayElapsed = 1.5;
    nav.pageChangeTime = 7.0;
    // The last argument decides whether a step may wrap, not settings.loop, which stays false
    // throughout this test. A refused step must leave the auto-play clock and the time of the last
    // page change alone.
    nav.stepBy(+1, 10.0, false);
    EXPECT_EQ(nav.currentView, 3);
    EXPECT_DOUBLE_EQ(nav.autoPlayElapsed, 1.5);
    EXPECT_DOUBLE_EQ(nav.pageChangeTime, 7.0);
    EXPECT_EQ(sink.calls, 0);

    nav.stepBy(+1, 10.0, true);
    EXPECT_EQ(nav.currentView, 0);
    EXPECT_TRUE(nav.transition.active);
    // The direction comes from the step and not from comparing view numbers: wrapping from view 3
    // to view 0 still counts as forward.
    EXPECT_TRUE(nav.transition.forward);
    EXPECT_EQ(sink.calls, 1);

    nav.stepBy(-1, 11.0, true);
    EXPECT_EQ(nav.currentView, 3);
    EXPECT_FALSE(nav.transition.forward);
    EXPECT_EQ(nav.transition.fromView, 0);
}

TEST(Navigation, ScrollStepsCompleteThePartlyShownPage) {
    struct Case {
        double position;
        int delta;
        double target;
    };
    // From between two pages a step goes to the nearest page edge in its direction: 2.4 leads to 3
    // or 2. A position within the slack of a page counts as being on it, so 2.9996 steps to 4 and
    // 3.0004 back to 2. At 0.0 a step back without wrapping stays put.
    const Case cases[] = {{2.4, +1, 3.0}, {2.4, -1, 2.0}, {2.9996, +1, 4.0}, {3.0004, -1, 2.0}, {0.0, -1, 0.0}};
    for (const Case& c : cases) {
        Navigator nav = makeNav(kScrollVertical, 10, /*Cut*/ 0);
        nav.scrollPosition = c.position;
        nav.stepBy(c.delta, 1.0, false);
        EXPECT_DOUBLE_EQ(nav.scrollPosition, c.target) << c.position << " " << c.delta;
    }
    // Steps during a running move build on its target.
    Navigator nav = makeNav(kScrollVertical, 10, /*Fade*/ 1, 0.5f);
    // The first step aims at 1.0 and is still under way 0.1 s later, as it lasts 0.5 s. The second
    // adds to that target, not to the strip's current position, and so reaches 2.0.
    nav.stepBy(+1, 1.0, false);
    nav.stepBy(+1, 1.1, false);
    EXPECT_TRUE(nav.scroll.active);
    EXPECT_DOUBLE_EQ(nav.scroll.target, 2.0);
}

TEST(Navigation, EventsAndJumps) {
    // Two "Next" in one frame chain: the second starts from the first one's target.
    Navigator nav = makeNav(kSingle, 10, /*Fade*/ 1, 1.f);
    nav.handleInput({NavEvent::Next, NavEvent::Next}, false, 0.f, false, 1.0);
    EXPECT_EQ(nav.currentView, 2);
    EXPECT_EQ(nav.transition.fromView, 1);
    EXPECT_EQ(nav.transition.toView, 2);

    nav.handleInput({NavEvent::Last}, false, 0.f, false, 2.0);
    EXPECT_EQ(nav.currentView, 9);
    // A jump takes its direction from the view numbers: 2 to 9 runs forward, and the return to 0
    // runs backward.
    EXPECT_TRUE(nav.transition.forward);
    nav.handleInput({NavEvent::First}, false, 0.f, false, 3.0);
    EXPECT_EQ(nav.currentView, 0);
    EXPECT_FALSE(nav.transition.forward);

    // One jump by value: the value from 0 to 1 is spread over the indices, so 0.5 of 11 pages is
    // 0.5 * (11 - 1) = 5. Paged layouts report it in view, scroll layouts in position, and the
    // other field stays at 0.
    struct Jump {
        int mode, n;
        float value;
        bool resuming;
        int view;
        double position;
        bool animated;
    };
    const Jump jumps[] = {
        {kSingle, 11, 0.5f, false, 5, 0.0, true},
        {kSingle, 11, 0.5f, true, 5, 0.0, false},  // after a pause: shown at once
        {kSingle, 1, 0.5f, false, 0, 0.0, false},
        {kScrollVertical, 11, 0.5f, false, 0, 5.0, false},
        {kSingle, 0, 0.5f, false, 0, 0.0, false},  // nothing open: consumed without effect
    };
    for (const Jump& j : jumps) {
        Navigator n = makeNav(j.mode, j.n, /*Fade*/ 1, 0.5f);
        n.handleInput({}, true, j.value, j.resuming, 1.0);
        EXPECT_EQ(n.currentView, j.view);
        EXPECT_DOUBLE_EQ(n.scrollPosition, j.position);
        // Either kind of movement counts as animated. The scroll case expects neither, even with
        // Fade set: a jump by value places the strip at once.
        EXPECT_EQ(n.transition.active || n.scroll.active, j.animated);
    }
}

TEST(Navigation, LayoutSwitchKeepsTheFirstPageShown) {
    for (int to : {static_cast<int>(kSingle), static_cast<int>(kScrollVertical)}) {
        Navigator nav = makeNav(kTwoPages, 10, /*Fade*/ 1, 0.5f);
        nav.goToView(2, true, 1.0);  // pages 4-5 (indices 4, 5)
        // The anchor is updated after the move and before the switch, so that the switch has the
        // current page to go by. View 2 of the two-page layout begins at index 4, which is view 4
        // in the single layout and position 4.0 in the strip.
        nav.updateAnchor();
        ASSERT_TRUE(nav.transition.active);
        nav.applyLayoutChange(to);
        // The transition's view numbers belong to the old layout and would point at other pages in
        // the new one, so the switch has to end it.
        EXPECT_FALSE(nav.transition.active);
        if (to == kSingle) {
            EXPECT_EQ(nav.currentView, 4);
        } else {
            EXPECT_DOUBLE_EQ(nav.scrollPosition, 4.0);
        }
    }
}

TEST(TransitionTiming, EasingAndDirection) {
    // The curve is cubic in both halves: 4 * 0.25^3 = 0.0625, and mirrored 1 - 4 * 0.25^3 =
    // 0.9375. Input outside 0 to 1 is clamped, and NaN has to give 0, although it fails each
    // comparison a plain clamp would make.
    EXPECT_FLOAT_EQ(ease(0.25f), 0.0625f);
    EXPECT_FLOAT_EQ(ease(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(ease(0.75f), 0.9375f);
    EXPECT_EQ(ease(-1.f), 0.f);
    EXPECT_EQ(ease(NAN), 0.f);
    EXPECT_EQ(ease(2.f), 1.f);

    struct Case {
        int option;
        bool forward;
        float dx, dy;
    };
    // Option 0 follows the step, with dx -1 forward and +1 backward. The others are fixed
    // directions: option 1 keeps dx -1 even when going back, and option 3 gives dy -1 both ways.
    const Case cases[] = {{0, true, -1, 0}, {0, false, 1, 0}, {1, false, -1, 0},
                          {2, true, 1, 0},  {3, true, 0, -1}, {3, false, 0, -1}, {4, true, 0, 1}};
    for (const Case& c : cases) {
        const Direction d = transitionDirection(c.option, c.forward);
        EXPECT_EQ(d.dx, c.dx);
        EXPECT_EQ(d.dy, c.dy);
    }
}

TEST(TransitionTiming, ThresholdsAndChaining) {
    Navigator paged = makeNav(kSingle, 5, /*Fade*/ 1, 0.02f);
    paged.goToView(1, true, 0.0);
    EXPECT_FALSE(paged.transition.active);  // 0.02 s is a cut
    Navigator scroll = makeNav(kScrollVertical, 5, /*Fade*/ 1, 0.02f);
    scroll.scrollTo(1.0, 0.0);
    EXPECT_TRUE(scroll.scroll.active);                   // but a scroll move
    EXPECT_DOUBLE_EQ(scroll.scroll.duration, kMinScrollDuration);

    // Fade of 1 s, three "Next" 0.2 s apart: each restarts the timing; the last ends at 1.4 s.
    Navigator nav = makeNav(kSingle, 10, /*Fade*/ 1, 1.f);
    for (int i = 0; i < 3; ++i) {
        nav.handleInput({NavEvent::Next}, false, 0.f, false, 0.2 * i);
        // Each step comes before the previous transition has ended, yet starts from that
        // transition's target, so step i runs from view i to view i + 1.
        EXPECT_EQ(nav.transition.fromView, i);
        EXPECT_EQ(nav.transition.toView, i + 1);
    }
    nav.advance(1.39);
    EXPECT_TRUE(nav.transition.active);
    nav.settings.duration = 3.f;  // changing "Duration" mid-way does not stretch it
    // The last step began at 0.4 s with a length of 1 s. Reading the new setting of 3 s would keep
    // it running until 3.4 s. The extra 1e-9 keeps rounding from deciding the check at the exact
    // end.
    nav.advance(1.4 + 1e-9);
    EXPECT_FALSE(nav.transition.active);
}

TEST(TransitionTiming, LoopedScrollMoveWrapsAtTheEnd) {
    Navigator nav = makeNav(kScrollVertical, 10, /*Fade*/ 1, 0.5f, /*loop*/ true);
    nav.scrollPosition = 9.0;
    nav.stepBy(+1, 0.0, true);
    ASSERT_TRUE(nav.scroll.active);
    // The target lies one past the last page instead of at 0, so the strip runs on forwards and
    // does not rewind through nine pages.
    EXPECT_DOUBLE_EQ(nav.scroll.target, 10.0);
    nav.advance(0.25);
    EXPECT_NEAR(nav.scrollPosition, 9.5, 1e-6);
    nav.advance(0.5);
    EXPECT_FALSE(nav.scroll.active);
    EXPECT_DOUBLE_EQ(nav.scrollPosition, 0.0);
    // The target wraps together with the position. If it stayed at 10.0, a later step would build
    // on a value a whole round too high.
    EXPECT_DOUBLE_EQ(nav.scroll.target, 0.0);
}

// "Loop" in a scroll layout, frame by frame at 60 a second: steps that come while a move runs
// go on from where the strip is, however it wrapped meanwhile, and pass only the pages between;
// "First" and "Last" go the long way, never round the end.
TEST(TransitionTiming, LoopedScrollStepsPassOnlyThePagesBetween) {
    // Positions count from 0 and labels from 1. Three quick steps from 11.0 add up to 14, which is
    // 14 - 12 = 2.0 after the wrap, and the label passes 12, 1, 2, 3. In the case with the Prev,
    // the move begun at 0.2 s lasts 1 s, so the Prev at 0.9 s still meets it running.
    const struct Case {
        const char* what;
        double start;
        std::vector<std::pair<double, NavEvent>> events;  // seconds after the start
        std::vector<int> labels;                           // the pages the label passes, from 1
        double end;
    } cases[] = {
        {"three Next 0.1 s apart from the last page", 11.0,
         {{0.0, NavEvent::Next}, {0.1, NavEvent::Next}, {0.2, NavEvent::Next}}, {12, 1, 2, 3}, 2.0},
        {"three Next 0.5 s apart from the last page", 11.0,
         {{0.0, NavEvent::Next}, {0.5, NavEvent::Next}, {1.0, NavEvent::Next}}, {12, 1, 2, 3}, 2.0},
        {"Last, then three quick Next", 0.0,
         {{0.0, NavEvent::Last}, {1.5, NavEvent::Next}, {2.0, NavEvent::Next}, {2.5, NavEvent::Next}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 3}, 2.0},
        {"three Prev 0.3 s apart from the second page", 1.0,
         {{0.0, NavEvent::Prev}, {0.3, NavEvent::Prev}, {0.6, NavEvent::Prev}}, {2, 1, 12, 11}, 10.0},
        {"three Next and a Prev once the strip has gone round", 10.0,
         {{0.0, NavEvent::Next}, {0.1, NavEvent::Next}, {0.2, NavEvent::Next}, {0.9, NavEvent::Prev}}, {11, 12, 1},
         0.0},
        {"First from page 3", 2.0, {{0.0, NavEvent::First}}, {3, 2, 1}, 0.0},
        {"Last from page 2", 1.0, {{0.0, NavEvent::Last}}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 11.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Navigator nav = makeNav(kScrollVertical, 12, /*Fade*/ 1, 1.f, /*loop*/ true);
        nav.scrollPosition = c.start;
        std::vector<int> labels{labelPage(nav)};
        size_t next = 0;
        // Five seconds are enough for the strip to come to rest: the latest event is at 2.5 s and
        // a move lasts 1 s.
        for (int frame = 0; frame <= 60 * 5; ++frame) {
            const double now = frame / 60.0;
            std::vector<NavEvent> events;
            // Hands over each event once, in the first frame at or after its time. The tolerance
            // keeps an event from slipping a frame when frame / 60.0 rounds just below it.
            for (; next < c.events.size() && c.events[next].first <= now + 1e-9; ++next)
                events.push_back(c.events[next].second);
            nav.handleInput(events, false, 0.f, false, now);
            nav.advance(now);
            // The position has to be wrapped in each frame, also in the middle of a move whose
            // target lies past the end.
            ASSERT_GE(nav.scrollPosition, 0.0) << "at " << now << " s";
            ASSERT_LT(nav.scrollPosition, 12.0) << "at " << now << " s";
            // Only changes are recorded, so the list is the route taken: a detour or a trip the
            // wrong way round adds labels. The longest move covers 11 pages in 60 frames, on
            // average under a fifth of a page per frame.
            if (labelPage(nav) != labels.back()) labels.push_back(labelPage(nav));
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_FALSE(nav.scroll.active);
        EXPECT_DOUBLE_EQ(nav.scrollPosition, c.end);
    }
}
