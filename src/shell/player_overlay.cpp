// What the frame draws besides pages: the status card (unless "Cards" is off), the page label and the motion of the
// shown views, from the instance's parameters and state (paramLock held).
#include "play/motion.h"
#include "render/overlay.h"
#include "shell/player.h"

namespace quirra {

MotionSettings Player::motionSettings() const {
    MotionSettings s;
    s.mode = static_cast<int>(paramValue(kMotion) + 0.5f);
    s.amount = paramValue(kMotionAmount);
    s.autoPlay = paramValue(kAutoPlay) > 0.5f;
    s.seconds = paramValue(kSeconds);
    s.duration = paramValue(kDuration);
    s.scrollLayout = nav_.scrolling();
    return s;
}

void Player::applyMotion(ViewDraw& draw, int view, double t, float length, int W, int H) const {
    const MotionTransform m =
        motionAt(motionSettings(), view, t, length, static_cast<float>(W), static_cast<float>(H));
    draw.sx *= m.scale;
    draw.sy *= m.scale;
    draw.ox += m.ox;
    draw.oy += m.oy;
}

void Player::drawOverlays(double now, int W, int H) {
    const bool awaited = pagesAwaited();
    noteCardMessage(now);
    if (nav_.pageCount > 0 && !awaited) {
        heldCard_.reset();
        drawFadingCard(now, W, H);
        if (paramValue(kPageNumber) > 0.5f) drawPageLabel(gl_, nav_.positionLabel(), W, H);
        return;
    }
    StatusCardState card = statusCard();
    card.loading = card.loading || awaited;
    // A short load shows no card of its own; the card on screen when it began (the prompt, or
    // the last file's error) stays until the loading card is due, so no frame between is empty.
    // A folder's first pictures keep the card that was on screen until the first one shows.
    if (awaited && fadingCard_) {
        card = *fadingCard_;
    } else if (statusCardTexts(card, now).shown) {
        heldCardPath_.assign(card.path);  // the card's own copy: the request's path moves on
        heldCard_ = card;
        heldCard_->path = heldCardPath_;
    } else if (heldCard_) {
        card = *heldCard_;
    }
    if (!cardsShown()) return;
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    drawStatusCard(gl_, card, now, W, H);
}

void Player::drawFadingCard(double now, int W, int H) {
    if (!fadingCard_) return;
    if (cardFadeStart_ < 0.0) cardFadeStart_ = now;
    // Over the transition's length, the picture at full beneath it: no frame shows neither.
    const bool cut = nav_.settings.transition == 0 || nav_.settings.duration <= 0.f;
    const double progress = cut ? 1.0 : (now - cardFadeStart_) / nav_.settings.duration;
    if (progress >= 1.0 || !cardsShown()) {
        fadingCard_.reset();
        return;
    }
    glEnable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    drawStatusCard(gl_, *fadingCard_, now, W, H, static_cast<float>(1.0 - progress));
}

}  // namespace quirra
