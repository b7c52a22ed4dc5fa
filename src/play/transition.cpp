/*
 * Turns a clock reading into eased progress between 0 and 1, and a direction option into the
 * vector along which the content moves.
 */
#include "play/transition.h"

#include <cmath>

namespace quirra {

float ease(float p) {
    if (!(p > 0.f)) return 0.f;  // also NaN
    if (p >= 1.f) return 1.f;
    if (p < 0.5f) return 4.f * p * p * p;
    const float q = -2.f * p + 2.f;
    // For p = 0.75, q is 0.5 and the result 0.9375.
    return 1.f - q * q * q / 2.f;
}

float TransitionState::progress(double now) const {
    if (!active) return 1.f;
    return ease(static_cast<float>((now - startTime) / duration));
}

Direction transitionDirection(int directionOption, bool forward) {
    switch (directionOption) {
        case 1: return {-1.f, 0.f};
        case 2: return {1.f, 0.f};
        case 3: return {0.f, -1.f};
        case 4: return {0.f, 1.f};
        default: return {forward ? -1.f : 1.f, 0.f};
    }
}

}  // namespace quirra
