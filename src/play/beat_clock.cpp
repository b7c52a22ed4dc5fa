#include "play/beat_clock.h"

#include <cmath>

namespace quirra {

void BeatClock::update(float barPhase) {
    if (!std::isfinite(barPhase)) return;
    const float f = barPhase - std::floor(barPhase);
    if (beatInfoSeen && f < lastBarFraction - 0.5f) barCount += 1.0;  // the phase wrapped to a new bar
    lastBarFraction = f;
    beatPosition = (static_cast<double>(f) + barCount) * 4.0;
    beatInfoSeen = true;
}

}  // namespace quirra
