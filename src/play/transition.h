// Timing of animated view changes (paged layouts) and scroll moves (scroll layouts).
#pragma once

namespace quirra {

struct TransitionState {
    bool active = false;
    int type = 0;  // "Transition" option index at the start; "Cut" never starts one
    bool forward = true;
    int fromView = 0;
    int toView = 0;
    double startTime = 0.0;
    double duration = 0.5;

    // Linear progress eased, 1 when none runs.
    float progress(double now) const;
};

struct ScrollAnimation {
    bool active = false;
    double startPosition = 0.0;
    double target = 0.0;  // with "Loop" on it may lie outside [0, n), less than n from the start
    double startTime = 0.0;
    double duration = 0.0;
    // Where the move had got to at its last advance, counted like startPosition and target: the
    // wrapped scroll position plus the whole rounds it passed.
    double reached = 0.0;
};

// Cubic ease-in-out of the linear progress p, in single precision.
float ease(float p);

// Direction in which the content moves, in output orientation (x right, y down).
struct Direction {
    float dx, dy;
};
Direction transitionDirection(int directionOption, bool forward);

// Scroll moves never run shorter than this.
constexpr double kMinScrollDuration = 0.15;
// Durations at or below this are cuts.
constexpr double kMinTransitionDuration = 0.02;

}  // namespace quirra
