// The motion of a view as frames show it: a view on screen moves on smoothly when a transition
// takes it off screen and when the settings that size the move change.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "player_frames_support.h"

using namespace quirra;

namespace {

class MotionFramesTest : public testing_support::PlayerFramesTest {
protected:
    // Rows of the output's middle column that are at least half covered: the height of the
    // largest page drawn there (16:9 pages on a square output are letterboxed).
    int coveredRows() const {
        int rows = 0;
        for (int y = 0; y < H_; ++y) rows += pixel(W_ / 2, y)[3] > 127;
        return rows;
    }
};

// "Slow Zoom In" at full amount on a 256 x 256 output: a page 144 rows high unzoomed. A view is
// shown for a while, then something happens; the height drawn may change by no more than the
// move's own pace from one frame to the next, through that frame and a few after it.
TEST_F(MotionFramesTest, AViewMovesOnSmoothlyThroughTransitionsAndSettingChanges) {
    const struct Case {
        const char* what;
        float transition, duration, autoPlay, seconds;  // while the view is shown
        double shown;                                   // seconds it is shown first
        std::vector<std::pair<ParamId, float>> change;  // then these change
        bool next;                                      // and "Next Page" is fired
    } cases[] = {
        {"a Fade begins", 1.f, 1.f, 0.f, 5.f, 0.5, {}, true},
        {"a Page Curl begins", 7.f, 1.f, 0.f, 5.f, 1.5, {}, true},
        {"Auto Play is turned on", 0.f, 1.f, 0.f, 2.f, 1.5, {{kAutoPlay, 1.f}}, false},
        {"Seconds gets shorter", 0.f, 1.f, 1.f, 60.f, 1.5, {{kSeconds, 2.f}}, false},
    };
    open(256, 256, 256, 256, 4);
    ASSERT_TRUE(framesUntil([&] { return allPreviews(); }));
    set(kMotion, 1.f);  // "Slow Zoom In"
    set(kMotionAmount, 1.f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh view with the case's settings: a cut to the next page, whose move starts now.
        set(kTransition, 0.f);
        set(kDuration, c.duration);
        set(kAutoPlay, c.autoPlay);
        set(kSeconds, c.seconds);
        ASSERT_TRUE(allPreviews());
        fire(kNext);
        frame();
        set(kTransition, c.transition);
        framesFor(c.shown);
        ASSERT_GT(coveredRows(), 144) << "the view is not moving";

        ASSERT_TRUE(allPreviews());
        for (const auto& [id, value] : c.change) set(id, value);
        if (c.next) fire(kNext);
        int previous = coveredRows();
        for (int i = 0; i < 3; ++i) {
            frame();
            if (c.next && i == 0) {
                ASSERT_TRUE(p_->shownViews().transition.active);
            }
            const int rows = coveredRows();
            EXPECT_LE(std::abs(rows - previous), 2) << "frame " << i << ": " << previous << " -> " << rows << " rows";
            previous = rows;
        }
        framesFor(1.2);  // any transition ends
    }
}

}  // namespace
