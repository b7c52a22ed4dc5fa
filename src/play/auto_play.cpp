/*
 * Moves the navigator along by itself, one frame at a time. In a scroll layout with enough scroll
 * speed the position advances continuously, whether or not auto play is on; otherwise a new beat
 * block or an elapsed interval makes one step due. AutoPlayState carries the last block and the
 * playing flag from frame to frame, while the timer lives in the navigator.
 */
#include "play/auto_play.h"

#include <algorithm>
#include <cmath>

namespace quirra {
namespace {

constexpr float kMinScrollSpeed = 0.002f;  // at or below this "Scroll Speed" leaves auto play in charge
constexpr float kMinInterval = 0.5f;       // shortest seconds interval
// Absorbs rounding, so a scroll position a hair short of the last page counts as the end.
constexpr double kEndSlack = 0.001;

bool atEnd(const Navigator& nav) {
    if (!nav.scrolling()) return nav.currentView >= nav.viewCount() - 1;
    return nav.scrollPosition >= nav.pageCount - 1 - kEndSlack;
}

void scrollContinuously(Navigator& nav, const AutoPlaySettings& settings, const LayoutInput& layout, double dt) {
    const int n = nav.pageCount;
    if (n < 1) return;
    nav.scroll.active = false;
    double position = nav.scrollPosition + scrollPagesPerSecond(layout, nav.scrollPosition, settings.scrollSpeed) * dt;
    if (settings.loop) {
        // fmod keeps the sign of its input, so n is added and the remainder taken again: with 5
        // pages, -0.25 becomes 4.75.
        position = std::fmod(std::fmod(position, n) + n, n);
    } else {
        position = std::min(position, static_cast<double>(n - 1));
        // Written as a negation so that NaN also ends up at 0.
        if (!(position > 0.0)) position = 0.0;
    }
    nav.scrollPosition = position;
}

}  // namespace

int beatsPerStep(int beatsOption) {
    static constexpr int kBeats[6] = {1, 2, 4, 8, 16, 32};
    return kBeats[std::clamp(beatsOption, 0, 5)];
}

double scrollPagesPerSecond(const LayoutInput& layout, double position, float scrollSpeed) {
    const int n = layout.pageSizes ? static_cast<int>(layout.pageSizes->size()) : 0;
    if (std::fabs(scrollSpeed) <= kMinScrollSpeed || n < 1) return 0.0;
    const bool horizontal = layout.layoutMode == kScrollHorizontal;
    const int k = std::clamp(static_cast<int>(std::floor(position)), 0, n - 1);
    const TrimmedSize size = trimmedPageSize(layout, k);

    const double u = scrollCrossSize(layout);
    const double extent = horizontal ? size.width * u / size.height : size.height * u / size.width;
    const double stepLength = extent + static_cast<double>(layout.spacing) * u;

    const double length = horizontal ? layout.W : layout.H;
    // Squaring drops the sign, which the next line restores: 0.5 on a length of 1000 gives 300
    // pixels per second.
    double speed = 1.2 * static_cast<double>(scrollSpeed) * scrollSpeed * length;  // pixels per second
    if (scrollSpeed < 0.f) speed = -speed;
    return stepLength > 1.0 ? speed / stepLength : speed;
}

bool runAutoPlay(Navigator& nav, AutoPlayState& state, const AutoPlaySettings& settings, const BeatClock& clock,
                 const LayoutInput& layout, double now, double dt, const AutoPlayStep& step) {
    const bool playing = settings.on && nav.pageCount > 0;
    const int perStep = beatsPerStep(settings.beatsOption);
    // At beat 17.5 with 8 beats per step this is block 2, and the next step falls due at beat 24.
    const auto block = static_cast<int64_t>(std::floor(clock.beatPosition / perStep));
    const bool beatTiming = settings.beats && clock.beatInfoSeen;
    if (perStep != state.lastBeatsPerStep || beatTiming != state.lastBeatTiming) {
        state.lastBeatsPerStep = perStep;
        state.lastBeatTiming = beatTiming;
        state.lastBlock = block;
    }

    if (nav.scrolling() && std::fabs(settings.scrollSpeed) > kMinScrollSpeed) {
        // Continuous scrolling takes over; stepping waits and its timer stands still.
        state.lastBlock = block;
        // Storing `playing` rather than false keeps the restart branch below from zeroing the
        // timer once scrolling ends.
        state.wasPlaying = playing;
        scrollContinuously(nav, settings, layout, dt);
        return false;
    }
    if (!playing) {
        state.lastBlock = block;
        state.wasPlaying = false;
        return false;
    }

    if (!state.wasPlaying) {
        // Just started or resumed: the first step comes after a full interval.
        nav.autoPlayElapsed = 0.0;
        state.lastBlock = block;
    }
    state.wasPlaying = true;

    if (beatTiming) {
        if (block == state.lastBlock) return false;
        state.lastBlock = block;  // one step, however many blocks went by
    } else {
        nav.autoPlayElapsed += dt;
        const double interval = settings.seconds > kMinInterval ? settings.seconds : kMinInterval;
        if (nav.autoPlayElapsed < interval) return false;
        // The overshoot is dropped, so a 12 second frame with a 5 second interval gives one step,
        // not two.
        nav.autoPlayElapsed = 0.0;
    }
    // Asked before the end check, so the callback gets due steps even on the last view with
    // looping off.
    if (step && step(now)) return true;
    if (!beatTiming && !settings.loop && atEnd(nav)) return false;
    nav.stepBy(+1, now, settings.loop);
    return true;
}

}  // namespace quirra
