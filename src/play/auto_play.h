// Auto play: stepping by itself every so many seconds or beats of the host's clock, and
// continuous scrolling of the scroll layouts. Runs once per frame inside the navigation update,
// after the frame's events and before the scroll move advances.
#pragma once

#include <cstdint>
#include <functional>

#include "play/beat_clock.h"
#include "play/layout.h"
#include "play/navigation.h"

namespace quirra {

// Parameter values auto play reads (option values already indices).
struct AutoPlaySettings {
    bool on = false;          // "Auto Play"
    bool beats = false;       // "Timing" is "Beats (BPM)"
    float seconds = 5.f;      // "Seconds"
    int beatsOption = 3;      // "Beats" option index
    bool loop = true;         // "Loop"
    float scrollSpeed = 0.f;  // "Scroll Speed", -1..1
};

struct AutoPlayState {
    int64_t lastBlock = 0;  // beat block of the last look
    // The beat grid at the last look: "Beats", and whether beats time the steps ("Timing" is
    // "Beats (BPM)" and beat information has arrived). A new grid takes its block as it stands
    // and never steps at once.
    int lastBeatsPerStep = 0;
    bool lastBeatTiming = false;
    bool wasPlaying = false;  // auto play ran in the previous frame
};

// Beats per step for a "Beats" option index: 1, 2, 4, 8, 16, 32, out-of-range indices clamped.
int beatsPerStep(int beatsOption);

// Continuous scrolling speed in pages per second at the current position, for an output of
// the layout's size ("Scroll Speed" |S| > 0.002; 0 otherwise).
double scrollPagesPerSecond(const LayoutInput& layout, double position, float scrollSpeed);

// Takes a due step in place of the step to the next view; false leaves the step to auto play.
using AutoPlayStep = std::function<bool(double now)>;

// One frame of auto play: may step `nav` (through stepBy, or through `step` when given) or move
// its scroll position. The elapsed seconds live in nav.autoPlayElapsed, which manual navigation
// also resets. True when it stepped (whether or not the step moved anything).
bool runAutoPlay(Navigator& nav, AutoPlayState& state, const AutoPlaySettings& settings, const BeatClock& clock,
                 const LayoutInput& layout, double now, double dt, const AutoPlayStep& step = {});

}  // namespace quirra
