// Slow zoom and Ken Burns as a pure function of the settings, the view and its motion time.
#include <gtest/gtest.h>

#include <cmath>

#include "play/motion.h"

using namespace quirra;

namespace {

// With the defaults, auto play is off and the transition takes 0.5 s, so a move lasts 10.5 s.
// scrollLayout keeps its own default; the scroll test sets it itself.
MotionSettings settings(int mode, float amount, bool autoPlay = false, float seconds = 5.f, float duration = 0.5f) {
    MotionSettings s;
    s.mode = mode;
    s.amount = amount;
    s.autoPlay = autoPlay;
    s.seconds = seconds;
    s.duration = duration;
    return s;
}

}  // namespace

// The length is 10 s, or the interval under auto play, plus the transition, and at least 4 s: 1 +
// 0.5 = 1.5 is raised to 4, while 60 + 3 = 63 stays.
TEST(Motion, DurationFollowsAutoPlayAndNeverDropsBelowFourSeconds) {
    const struct Case {
        const char* what;
        MotionSettings s;
        float seconds;
    } cases[] = {
        {"no auto play: 10 s plus the transition", settings(kSlowZoomIn, 0.5f, false, 5.f, 0.5f), 10.5f},
        {"no auto play, no transition", settings(kSlowZoomIn, 0.5f, false, 5.f, 0.f), 10.f},
        {"auto play: its interval plus the transition", settings(kSlowZoomIn, 0.5f, true, 5.f, 0.5f), 5.5f},
        {"auto play, short interval: the minimum", settings(kSlowZoomIn, 0.5f, true, 1.f, 0.5f), 4.f},
        {"auto play, long interval", settings(kSlowZoomIn, 0.5f, true, 60.f, 3.f), 63.f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(motionDuration(c.s), c.seconds) << c.what;
}

TEST(Motion, ZoomsEaseOutOverTheDurationAndThenHold) {
    const float W = 1920.f, H = 1080.f;
    const struct Case {
        const char* what;
        MotionSettings s;
        double t;
        float scale;
    } cases[] = {
        {"zoom in at the start", settings(kSlowZoomIn, 0.5f), 0.0, 1.f},
        {"zoom in half way (r 0.5, eased 0.75)", settings(kSlowZoomIn, 0.5f), 5.25, 1.0675f},
        {"zoom in at the end", settings(kSlowZoomIn, 0.5f), 10.5, 1.09f},
        {"zoom in long after", settings(kSlowZoomIn, 0.5f), 300.0, 1.09f},
        {"zoom in, full amount, end", settings(kSlowZoomIn, 1.f), 11.0, 1.18f},
        {"zoom in with auto play (4 s), half way", settings(kSlowZoomIn, 1.f, true, 1.f, 0.5f), 2.0, 1.135f},
        {"zoom out at the start", settings(kSlowZoomOut, 0.5f), 0.0, 1.09f},
        {"zoom out half way", settings(kSlowZoomOut, 0.5f), 5.25, 1.0225f},
        {"zoom out at the end", settings(kSlowZoomOut, 0.5f), 10.5, 1.f},
        {"off", settings(kMotionOff, 1.f), 5.0, 1.f},
        {"amount 0, zoom in", settings(kSlowZoomIn, 0.f), 5.0, 1.f},
        {"amount 0, zoom out", settings(kSlowZoomOut, 0.f), 0.0, 1.f},
        {"a time before the start counts as the start", settings(kSlowZoomIn, 0.5f), -2.0, 1.f},
    };
    for (const Case& c : cases) {
        // The duration is passed in apart from the settings, so the caller decides which length
        // the move runs at. View 3 is arbitrary: the plain zooms do not depend on it.
        const MotionTransform m = motionAt(c.s, 3, c.t, motionDuration(c.s), W, H);
        EXPECT_NEAR(m.scale, c.scale, 1e-5f) << c.what;
        EXPECT_EQ(m.ox, 0.f) << c.what;
        EXPECT_EQ(m.oy, 0.f) << c.what;
    }
}

TEST(Motion, KenBurnsDirectionAndZoomSenseDependOnlyOnTheView) {
    // Pins the hash, since another value would send the same view in a different direction. The
    // low ten bits choose the angle.
    EXPECT_EQ(kenBurnsHash(0), 1285909221u);
    EXPECT_EQ(kenBurnsHash(1), 1534179274u);
    EXPECT_EQ(kenBurnsHash(0) & 1023u, 741u);
    EXPECT_EQ(kenBurnsHash(1) & 1023u, 970u);

    const float W = 1920.f, H = 1080.f, A = 0.5f;
    const MotionSettings s = settings(kKenBurns, A);
    const struct Case {
        const char* what;
        int view;
        double t;
        float eased;  // the eased progress at t (duration 10.5 s)
        bool zoomsIn;
    } cases[] = {
        {"view 0 starts zoomed and shrinks", 0, 0.0, 0.f, false},
        {"view 0 half way", 0, 5.25, 0.75f, false},
        {"view 0 at the end", 0, 10.5, 1.f, false},
        {"view 1 starts at its base size and grows", 1, 0.0, 0.f, true},
        {"view 1 at the end", 1, 12.0, 1.f, true},
    };
    for (const Case& c : cases) {
        // Maps 0..1023 onto a full turn: view 0 gives 741 / 1023 * 2 pi = 4.551 rad.
        const float angle = static_cast<float>(kenBurnsHash(c.view) & 1023u) / 1023.f * 2.f * 3.1415927f;
        const float zoom = c.zoomsIn ? c.eased : 1.f - c.eased;
        const MotionTransform m = motionAt(s, c.view, c.t, motionDuration(s), W, H);
        // The 0.04 * A stays for the whole move, so at amount 0.5 view 0 shrinks from 1.11 to 1.02
        // and does not reach 1.
        EXPECT_NEAR(m.scale, 1.f + 0.18f * A * zoom + 0.04f * A, 1e-5f) << c.what;
        // eased - 0.5 runs from -0.5 to 0.5, so the drift starts and ends equally far from the
        // unmoved position, at most 0.05 * 0.5 * 1920 * 0.5 = 24 px sideways.
        EXPECT_NEAR(m.ox, std::cos(angle) * 0.05f * A * W * (c.eased - 0.5f), 1e-3f) << c.what;
        EXPECT_NEAR(m.oy, std::sin(angle) * 0.05f * A * H * (c.eased - 0.5f), 1e-3f) << c.what;
    }
    // View 0 drifts at about 4.551 rad in output fractions, through its unmoved position.
    const MotionTransform start = motionAt(s, 0, 0.0, motionDuration(s), W, H);
    const MotionTransform end = motionAt(s, 0, 10.5, motionDuration(s), W, H);
    // Dividing by H and W undoes the output's aspect ratio. atan2 returns at most pi, so this
    // angle comes out as about -1.732 and needs a full turn added.
    EXPECT_NEAR(std::atan2((end.oy - start.oy) / H, (end.ox - start.ox) / W) + 2.0 * 3.14159265, 4.551, 0.005);
    EXPECT_NEAR(start.ox + end.ox, 0.f, 1e-3f);
    // The same view moves the same way in any instance; amount 0 keeps it still.
    const MotionTransform again = motionAt(settings(kKenBurns, A), 0, 5.25, motionDuration(s), W, H);
    EXPECT_EQ(again.scale, motionAt(s, 0, 5.25, motionDuration(s), W, H).scale);
    // Amount 0 must also drop the constant enlargement, so the scale is exactly 1.
    const MotionTransform still = motionAt(settings(kKenBurns, 0.f), 7, 3.0, motionDuration(s), W, H);
    EXPECT_EQ(still.scale, 1.f);
    EXPECT_EQ(still.ox, 0.f);
    EXPECT_EQ(still.oy, 0.f);
}

TEST(Motion, ScrollLayoutsNeverMove) {
    for (int mode : {kSlowZoomIn, kSlowZoomOut, kKenBurns}) {
        MotionSettings s = settings(mode, 1.f);
        s.scrollLayout = true;
        // At 2 s and full amount each of these modes would have a scale above 1, so a missing
        // check for scroll layouts would show here.
        const MotionTransform m = motionAt(s, 0, 2.0, motionDuration(s), 800.f, 600.f);
        EXPECT_EQ(m.scale, 1.f) << mode;
        EXPECT_EQ(m.ox, 0.f) << mode;
        EXPECT_EQ(m.oy, 0.f) << mode;
    }
}
