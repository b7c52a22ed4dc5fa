// A watched folder followed with "Jump To New": pictures that join the folder while the show
// runs are shown as they come. With auto play in a paged layout they queue up in the order they
// became whole, each shown once for one auto-play interval; when the queue is empty the show
// goes on after the picture it left for the first of them. Without auto play the newest is
// jumped to. Neither ever cuts a running transition short. All with paramLock held.
#include <algorithm>

#include "shell/player.h"

namespace quirra {

bool Player::followsArrivals() const {
    return config_.kind == kKindFolder && paramValue(kJumpToNew) > 0.5f;
}

bool Player::arrivalsQueue() const { return paramValue(kAutoPlay) > 0.5f && !nav_.scrolling(); }

void Player::queueArrivals(const std::vector<std::string>& arrivals) {
    if (!followsArrivals()) return;
    for (const std::string& name : arrivals)
        if (std::find(arrivalQueue_.begin(), arrivalQueue_.end(), name) == arrivalQueue_.end())
            arrivalQueue_.push_back(name);
}

void Player::endArrivalRun() {
    arrivalQueue_.clear();
    arrivalRun_ = false;
    arrivalsLeft_.clear();
    arrivalsShown_.clear();
}

bool Player::transitionRunning(double now) const {
    const auto running = [now](const TransitionState& t) { return t.active && now - t.startTime < t.duration; };
    return running(shown_.transition) || running(nav_.transition) || nav_.scroll.active;
}

void Player::showPicture(int page, bool arrival, double now) {
    const int from = nav_.scrolling() ? static_cast<int>(nav_.scrollPosition) : nav_.currentView;
    // A picture that cannot be shown is passed over: an arrival back to where the show stood,
    // the way on from the arrivals further on.
    armPassOver(!arrival, from);
    if (nav_.scrolling()) {
        nav_.scroll.active = false;
        nav_.scrollPosition = page;
        updatePositionDisplay();
    } else {
        nav_.goToView(nav_.viewOfPage(page), true, now);
    }
    nav_.autoPlayElapsed = 0.0;
}

bool Player::showNextArrival(double now) {
    while (!arrivalQueue_.empty()) {
        const std::string name = std::move(arrivalQueue_.front());
        arrivalQueue_.pop_front();
        const int page = snapshot_.pageNamed(name);
        if (page < 0) continue;  // gone again before its turn
        arrivalsShown_.insert(name);
        showPicture(page, true, now);
        return true;
    }
    return false;
}

void Player::followArrivals(double now) {
    if (!followsArrivals() || nav_.pageCount < 1) {
        endArrivalRun();
        return;
    }
    if (arrivalQueue_.empty() || transitionRunning(now)) return;
    if (!arrivalsQueue()) {
        // As they come: the newest one still listed.
        int page = -1;
        for (auto it = arrivalQueue_.rbegin(); it != arrivalQueue_.rend() && page < 0; ++it)
            page = snapshot_.pageNamed(*it);
        endArrivalRun();
        if (page >= 0) showPicture(page, true, now);
        return;
    }
    if (arrivalRun_) return;  // the next one comes with auto play's next step
    // The picture on screen (this frame's document, which the anchor may not know yet).
    const std::vector<std::string>& names = snapshot_.names();
    const int left = nav_.pagesOfView(shown_.view >= 0 ? shown_.view : nav_.currentView).page[0];
    arrivalsLeft_ = left >= 0 && left < static_cast<int>(names.size()) ? names[size_t(left)] : std::string();
    arrivalRun_ = showNextArrival(now);
}

int Player::comingView() const {
    if (arrivalQueue_.empty() || nav_.scrolling() || !followsArrivals()) return -1;
    // The one shown next: the first queued, or without a queue the newest.
    const int page = snapshot_.pageNamed(arrivalsQueue() ? arrivalQueue_.front() : arrivalQueue_.back());
    return page >= 0 ? nav_.viewOfPage(page) : -1;
}

bool Player::stepThroughArrivals(double now) {
    if (!arrivalRun_) return false;
    if (showNextArrival(now)) return true;
    // The queue is done: on from the picture the show left, past the arrivals just shown.
    const std::vector<std::string>& names = snapshot_.names();
    const int left = snapshot_.pageNamed(arrivalsLeft_);
    const auto shown = std::move(arrivalsShown_);
    endArrivalRun();
    if (left < 0) return false;
    const int n = static_cast<int>(names.size());
    const bool loop = paramValue(kLoop) > 0.5f;
    for (int k = 1; k < n; ++k) {
        const int page = left + k;
        if (page >= n && !loop) break;
        if (shown.count(names[size_t(page % n)])) continue;
        showPicture(page % n, false, now);
        return true;
    }
    return false;
}

}  // namespace quirra
