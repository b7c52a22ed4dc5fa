#include "play/motion.h"

#include <algorithm>
#include <cmath>

namespace quirra {

namespace {
constexpr float kZoomRange = 0.18f;   // the zoom a move adds at "Motion Amount" 1
constexpr float kKenBurnsBase = 0.04f;  // Ken Burns keeps the view this much larger throughout
constexpr float kDrift = 0.05f;       // Ken Burns drift vector, a share of the output size
constexpr float kMinDuration = 4.f;
constexpr float kPlainDuration = 10.f;  // the move's length without auto play, before the transition
}  // namespace

float motionDuration(const MotionSettings& s) {
    return std::max((s.autoPlay ? s.seconds : kPlainDuration) + s.duration, kMinDuration);
}

uint32_t kenBurnsHash(int view) {
    uint32_t x = static_cast<uint32_t>(view) * 0x9E3779B1u + 17u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

MotionTransform motionAt(const MotionSettings& s, int view, double t, float length, float W, float H) {
    MotionTransform m;
    if (s.mode == kMotionOff || s.scrollLayout) return m;
    const float c = kZoomRange * s.amount;
    // Quadratic ease-out over the length, then held; a time before the start counts as 0.
    const float r = std::max(static_cast<float>(t) / std::max(length, kMinDuration), 0.f);
    const float e = r < 1.f ? (2.f - r) * r : 1.f;
    switch (s.mode) {
        case kSlowZoomIn: m.scale = 1.f + c * e; break;
        case kSlowZoomOut: m.scale = 1.f + c * (1.f - e); break;
        case kKenBurns: {
            const uint32_t x = kenBurnsHash(view);
            const float angle = static_cast<float>(x & 1023u) / 1023.f * 2.f * 3.1415927f;
            const float zoom = (x & 1024u) ? e : 1.f - e;
            m.scale = 1.f + c * zoom + kKenBurnsBase * s.amount;
            m.ox = std::cos(angle) * kDrift * s.amount * W * (e - 0.5f);
            m.oy = std::sin(angle) * kDrift * s.amount * H * (e - 0.5f);
            break;
        }
        default: break;
    }
    return m;
}

}  // namespace quirra
