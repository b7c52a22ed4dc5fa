// Slow camera moves of a shown view: zoom in, zoom out, or a Ken Burns zoom and drift whose
// direction depends only on the view. A pure function of the settings, the view, its motion
// time and the output size; the paged layouts only.
#pragma once

#include <cstdint>

namespace quirra {

enum MotionMode : int { kMotionOff = 0, kSlowZoomIn = 1, kSlowZoomOut = 2, kKenBurns = 3 };

struct MotionSettings {
    int mode = kMotionOff;      // "Motion" option index
    float amount = 0.5f;        // "Motion Amount", 0..1
    bool autoPlay = false;      // "Auto Play"
    float seconds = 5.f;        // "Seconds" (also while timing follows beats)
    float duration = 0.5f;      // "Duration" of transitions
    bool scrollLayout = false;  // scroll layouts never move this way
};
// autoPlay, seconds and duration size a view's move (motionDuration) when the view appears; the
// move keeps that length however they change while it is on screen.

// Scale about the output centre, then an offset in output pixels.
struct MotionTransform {
    float scale = 1.f;
    float ox = 0.f, oy = 0.f;
};

// Seconds the move takes before it holds: the auto-play interval plus the transition, or 10 s
// plus the transition without auto play; at least 4 s.
float motionDuration(const MotionSettings& s);
// The mixed 32 bits of a view index that pick its Ken Burns direction and zoom sense.
uint32_t kenBurnsHash(int view);
// The move of `view` after t seconds of a move lasting `length` seconds, on a W x H output.
MotionTransform motionAt(const MotionSettings& s, int view, double t, float length, float W, float H);

}  // namespace quirra
