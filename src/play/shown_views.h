// What the paged layouts put on screen. It follows the navigation position, except that a view
// whose pictures have nothing to draw yet does not replace a view that has: the view on screen
// stays, moving as it did, until every picture of the view navigated to has its preview or has
// failed (however long its render takes: a render that runs past its limits fails), and the
// change's transition then runs from its start.
// Navigation, the position display and auto play go on meanwhile; a further step changes only
// what is waited for. The scroll layouts draw what they have and do not use this.
#pragma once

#include <functional>

#include "play/navigation.h"

namespace quirra {

// The views a paged frame draws: the incoming (or only) view and, while a transition runs, the
// outgoing one (-1: none).
struct DrawnViews {
    int view = 0;
    int outgoing = -1;
};

class ShownViews {
public:
    // True when every page of the view has something to draw or has failed.
    using ViewReady = std::function<bool(int view)>;

    // State (one set per instance).
    int view = -1;            // drawn alone, or the incoming view of transition; -1: none yet
    double shownSince = 0.0;  // when view first appeared: the time origin of its motion
    float motionLength = 0.f;  // seconds its move takes, fixed when it appeared
    TransitionState transition;
    // The outgoing view of the transition moves on as it did while it was `view`.
    double outgoingSince = 0.0;
    float outgoingMotionLength = 0.f;
    bool holding = false;     // a view navigated to is awaited

    // Once per paged frame, after the navigation update. A view that appears gets a move of
    // `motionLength` seconds.
    void update(const Navigator& nav, const ViewReady& ready, double now, float motionLength);
    // Nothing on screen: the next update shows the navigation position at once.
    void reset();
    // The pictures on screen now form view `v` (a re-read folder moved them); they keep their
    // time on screen, and any transition or wait ends.
    void moveTo(int v);
    // The same, while a transition runs from pictures that now form view `from` (-1: gone): the
    // transition goes on between the two where they went, or ends when the outgoing ones left.
    void moveTo(int v, int from);

    DrawnViews drawn() const { return {view, transition.active ? transition.fromView : -1}; }

private:
    int layoutMode_ = -1;
    int awaited_ = -1;
    TransitionState change_;  // how navigation moved to awaited_; inactive for a cut
};

}  // namespace quirra
