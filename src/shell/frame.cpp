// The per-frame driver: one fixed order of steps under the parameter lock, bracketed by a
// capture and restore of the host's GL state.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "doc/platform.h"
#include "render/gl_state.h"
#include "render/transition_draw.h"
#include "shell/player.h"

namespace quirra {

namespace {
constexpr double kResumeGap = 0.3;   // a longer gap makes the frame a resuming frame
constexpr double kMaxStep = 0.25;    // largest frame time step
constexpr double kRestartGap = 1.0;  // a longer gap restarts the auto-play interval
// Pages whose places stay this long count as standing still (a slider moved by hand changes
// them every few frames).
constexpr double kSettleSeconds = 0.15;

std::vector<NavEvent> navEventsOf(const std::vector<ParamId>& events) {
    std::vector<NavEvent> out;
    for (ParamId id : events) {
        switch (id) {
            case kPrev: out.push_back(NavEvent::Prev); break;
            case kNext: out.push_back(NavEvent::Next); break;
            case kFirst: out.push_back(NavEvent::First); break;
            case kLast: out.push_back(NavEvent::Last); break;
            default: break;
        }
    }
    return out;
}
}  // namespace

uint32_t Player::ProcessOpenGL(const ffgl::ProcessOpenGL*) {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    ScopedGlState hostState;

    const OutputViewport output =
        beginFrameGl(static_cast<int>(viewport_.width), static_cast<int>(viewport_.height));
    const int W = output.width, H = output.height;
    outputX_ = output.x;
    outputY_ = output.y;
    outputWidth_ = W;
    outputHeight_ = H;
    if (!gl_.glReady || W < 1 || H < 1) return ffgl::kSuccess;

    const double now = nowSeconds();
    resumingFrame_ = lastFrameTime_ <= 0.0 || now - lastFrameTime_ > kResumeGap;
    // Back from a pause long enough for the worker to have parked the instance: the textures of
    // pages not on screen go now (an undrawn instance gets no GL calls to free them earlier).
    returningFromPark_ = lastFrameTime_ > 0.0 && now - lastFrameTime_ > RenderWorker::kParkSeconds;
    if (!resumingFrame_ && lastOutputSize_[0] == W && lastOutputSize_[1] == H) {
        frameDt_ = std::clamp(now - lastFrameTime_, 0.0, kMaxStep);
    } else {
        publishOutputSize(W, H);
        lastOutputSize_ = {W, H};
        if (resumingFrame_) {
            // The frame's own requests take over from the background ones again.
            std::lock_guard<std::mutex> slotLock(slot_->mutex);
            slot_->backgroundRequests.clear();
        }
        if (lastFrameTime_ > 0.0) {
            const double gap = now - lastFrameTime_;
            if (gap > kRestartGap) {
                nav_.autoPlayElapsed = 0.0;
                frameDt_ = kMaxStep;
            } else {
                frameDt_ = std::clamp(gap, 0.0, kMaxStep);
            }
        } else {
            frameDt_ = 0.0;
        }
    }
    lastFrameTime_ = now;
    slot_->lastFrameTime.store(now);

    refreshNavSettings();
    nav_.applyLayoutChange(layoutModeFromValue(config_.kind, paramValue(kLayout)));
    SubmitDocumentRequest();
    syncDocument(now);
    cache_->takeResults(snapshot_.generation, now);
    const LayoutInput layout = layoutInput(nav_.layoutMode, W, H, &snapshot_.pageSizes, snapshot_.generation);

    // Navigation update: this frame's events and page jump, taken in one go, then auto play.
    std::vector<ParamId> events;
    events.swap(eventQueue_);
    const bool jump = pendingPageJump_;
    pendingPageJump_ = false;
    nav_.handleInput(navEventsOf(events), jump, pendingPageValue_, resumingFrame_, now);
    const int typedPage = std::exchange(pendingTypedPage_, 0);
    if (typedPage > 0) nav_.goToPage(typedPage - 1, resumingFrame_, now);
    playOn(!events.empty() || jump || typedPage > 0, layout, now);
    nav_.advance(now);
    nav_.updateAnchor();
    if (config_.kind == kKindFolder) notePlayState();

    // A new document's first view, once it has something to draw, ends the loading card.
    if (firstViewPending_ &&
        (nav_.pageCount <= 0 || (nav_.scrolling() ? cache_->showable(nav_.anchorPage) : viewReady(nav_.currentView))))
        firstViewPending_ = false;
    if (nav_.pageCount > 0) drawFrame(now, layout);
    drawOverlays(now, W, H);
    return ffgl::kSuccess;
}

void Player::drawFrame(double now, const LayoutInput& in) {
    const int W = in.W, H = in.H;
    const bool scrolling = nav_.scrolling();
    if (resumingFrame_ && !scrolling && shown_.view >= 0 && shown_.view != nav_.currentView &&
        !viewReady(nav_.currentView))
        awaitResumedView(in, now);
    if (scrolling)
        shown_.reset();
    else
        shown_.update(
            nav_, [this](int view) { return viewReady(view); }, now, motionDuration(motionSettings()));
    pagesSettled_ = notePagesSettled(now, in);
    const RequestContext rc = requestContext(snapshot_.generation, &snapshot_.pageSizes, now, W, H, pagesSettled_);
    const FrameRequests wanted = scrolling ? scrollRequests(rc, in, nav_.scrollPosition, true)
                                           : pagedRequests(rc, in, nav_, true, shown_.drawn(), comingView());
    // While the document on screen is drawn on, the worker works on the one replacing it.
    if (documentHeld_)
        publishRequestsAhead(true);
    else
        publishFrameRequests(wanted.requests);

    if (returningFromPark_) {
        const size_t onScreen = std::min(wanted.shownPages.size(), static_cast<size_t>(std::max(0, wanted.onScreenCount)));
        cache_->releasePagesExcept(std::vector<int>(wanted.shownPages.begin(), wanted.shownPages.begin() + onScreen));
    }
    cache_->uploadTiles(wanted.shownPages, wanted.onScreenCount, now, resumingFrame_ || now < freshDocumentUntil_,
                        gl_.maxDetailSide);
    cache_->evictTextures(wanted.shownPages, wanted.onScreenCount, W, H, now, wanted.previewOnly);
    if (pagesAwaited()) return;  // the loading card stands in

    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    const PageLook look = pageLook(W, H);
    const PageDrawContext context{gl_, *cache_, look, &background_, &gl_.text};
    if (scrolling) {
        drawSingleView(context, wanted.shown, ViewDraw{}, now);
    } else if (shown_.transition.active) {
        const TransitionState& t = shown_.transition;
        const Direction direction =
            transitionDirection(static_cast<int>(paramValue(kDirection) + 0.5f), t.forward);
        // Each view moves by its own motion, the outgoing one on from where it was; the
        // transition composes its effect on top.
        ViewDraw outView, inView;
        applyMotion(outView, t.fromView, now - shown_.outgoingSince, shown_.outgoingMotionLength, W, H);
        applyMotion(inView, t.toView, now - shown_.shownSince, shown_.motionLength, W, H);
        drawTransition(context, wanted.outgoing, wanted.shown, t.type, t.progress(now), direction, outView, inView,
                       now);
    } else {
        ViewDraw view;
        applyMotion(view, shown_.view, now - shown_.shownSince, shown_.motionLength, W, H);
        drawSingleView(context, wanted.shown, view, now);
    }
}

bool Player::notePagesSettled(double now, const LayoutInput& in) {
    const std::vector<PagePlacement> placed = nav_.scrolling() ? buildScrollPlacements(in, nav_.scrollPosition).placements
                                                               : buildViewPlacements(in, nav_.pagesOfView(shown_.view));
    // A page drawn in the last frame too somewhere else has moved; a page replacing another
    // (a step, a new document) has not.
    std::map<int, std::array<float, 4>> geometry;
    bool moved = false;
    for (const PagePlacement& p : placed) {
        const std::array<float, 4> rect{p.x, p.y, p.width, p.height};
        geometry[p.page] = rect;
        const auto before = drawnGeometry_.find(p.page);
        if (drawnGeometryGeneration_ == snapshot_.generation && before != drawnGeometry_.end() && before->second != rect)
            moved = true;
    }
    drawnGeometry_ = std::move(geometry);
    drawnGeometryGeneration_ = snapshot_.generation;
    // What changed while the host did not draw has had its time: the pages stand.
    if (moved && !resumingFrame_) drawnGeometrySince_ = now;
    if (now - drawnGeometrySince_ < kSettleSeconds) return false;
    if (nav_.scrolling()) return true;
    // A move of the view draws its pages at other sizes than their places.
    ViewDraw view;
    applyMotion(view, shown_.view, now - shown_.shownSince, shown_.motionLength, in.W, in.H);
    return view.sx == 1.f && view.sy == 1.f && view.ox == 0.f && view.oy == 0.f;
}

void Player::awaitResumedView(const LayoutInput& in, double now) {
    const RequestContext rc = requestContext(snapshot_.generation, &snapshot_.pageSizes, now, in.W, in.H, false);
    const FrameRequests wanted = pagedRequests(rc, in, nav_, false, DrawnViews{nav_.currentView, -1});
    if (!documentHeld_) publishFrameRequests(wanted.requests);
    const ViewPages pages = nav_.pagesOfView(nav_.currentView);
    const auto answered = [&] {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        for (int i = 0; i < pages.count; ++i) {
            const bool found = std::any_of(slot_->results.begin(), slot_->results.end(), [&](const RenderResult& r) {
                return r.key.generation == snapshot_.generation && r.key.page == pages.page[i] && r.key.kind == 0;
            });
            if (!found && !cache_->showable(pages.page[i])) return false;
        }
        return true;
    };
    const double until = nowSeconds() + kResumeWaitSeconds;
    while (!answered() && nowSeconds() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cache_->takeResults(snapshot_.generation, now);
}

bool Player::viewReady(int view) const {
    const ViewPages pages = nav_.pagesOfView(view);
    for (int i = 0; i < pages.count; ++i)
        if (!cache_->showable(pages.page[i])) return false;
    return pages.count > 0;
}

}  // namespace quirra
