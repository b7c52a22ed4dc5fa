#include "play/shown_views.h"

namespace quirra {

void ShownViews::update(const Navigator& nav, const ViewReady& ready, double now, float length) {
    if (nav.layoutMode != layoutMode_) {
        reset();
        layoutMode_ = nav.layoutMode;
    }
    if (transition.active && now - transition.startTime >= transition.duration) transition.active = false;
    const int target = nav.currentView;
    if (view < 0) {
        view = target;
        shownSince = outgoingSince = nav.pageChangeTime;
        motionLength = outgoingMotionLength = length;
        transition = nav.transition.active && nav.transition.toView == target ? nav.transition : TransitionState{};
        return;
    }
    if (target == view) {
        holding = false;  // back to what is on screen: nothing to wait for
        return;
    }
    if (!holding || target != awaited_) {
        // Navigation moved this frame: remember how, for when the view is shown. Each view
        // stepped to gets its own wait, so a sweep of steps keeps the view on screen until it
        // rests on one that arrives, however long the sweep.
        change_ = nav.transition.active && nav.transition.toView == target ? nav.transition : TransitionState{};
        awaited_ = target;
        holding = true;
    }
    // The view on screen stays for as long as the one awaited has nothing to draw (its render
    // ends, or fails, in time); a view on screen with nothing to draw is not worth keeping.
    if (!ready(target) && ready(view)) return;

    holding = false;
    transition = change_;
    transition.fromView = view;
    transition.toView = target;
    transition.startTime = now;
    outgoingSince = shownSince;
    outgoingMotionLength = motionLength;
    view = target;
    shownSince = now;
    motionLength = length;
}

void ShownViews::reset() {
    view = -1;
    holding = false;
    transition.active = false;
}

void ShownViews::moveTo(int v) {
    view = v;
    holding = false;
    transition.active = false;
}

void ShownViews::moveTo(int v, int from) {
    const bool goesOn = transition.active && from >= 0 && from != v;
    moveTo(v);
    if (!goesOn) return;
    transition.active = true;
    transition.fromView = from;
    transition.toView = v;
}

}  // namespace quirra
