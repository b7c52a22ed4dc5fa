// The host's musical clock as the instance counts it: four beats to the bar, bars counted
// from the first beat information received.
#pragma once

namespace quirra {

struct BeatClock {
    bool beatInfoSeen = false;
    double barCount = 0.0;
    float lastBarFraction = 0.f;
    double beatPosition = 0.0;

    // One call of the host's beat information; a non-finite bar phase is ignored.
    void update(float barPhase);
};

}  // namespace quirra
