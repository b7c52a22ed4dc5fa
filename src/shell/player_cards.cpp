// Pages and pictures that failed: auto play and Jump To New pass over them, "Cards" decides
// whether a card shows what went wrong, and the message stays in the "Page" display name and
// the log. Also the page number typed into "Go To Page". All with paramLock held.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "doc/text.h"
#include "shell/player.h"

namespace quirra {

bool Player::cardsShown() const { return paramValue(kCards) < 0.5f; }

StatusCardState Player::statusCard() const {
    StatusCardState card;
    card.kind = config_.kind;
    card.productName = config_.productName;
    card.path = lastRequestPath_;
    card.loading = loading_;
    card.loadingSince = loadingSince_;
    card.code = snapshot_.code;
    return card;
}

void Player::cardMessage(double now, std::string& message, std::string& logLine) const {
    message.clear();
    logLine.clear();
    const std::string_view product = config_.productName;
    if (nav_.pageCount < 1) {
        const StatusCardState card = statusCard();
        const StatusCardTexts t = statusCardTexts(card, now);
        // A load too young for its card is still loading.
        message = t.shown ? t.message : "Loading...";
        if (!card.path.empty() && !card.loading && card.code != 0)
            logLine = std::string(product) + ": " + t.message + ": " + t.secondLine;
        return;
    }
    const PageLook look = pageLook(0, 0);
    const ViewPages pages = placePages(false);
    for (int i = 0; i < pages.count; ++i) {
        const PageTextures* entry = cache_->findPageTextures(pages.page[i]);
        if (!entry || !cannotShow(*entry)) continue;
        const CannotShowTexts texts = cannotShowTexts(look, pages.page[i], entry->tooComplex);
        message = texts.message;
        // A picture's failure is logged with its reason where it is found, once per file.
        if (config_.kind != kKindFolder) logLine = std::string(product) + ": " + message + ": " + texts.name;
        return;
    }
}

void Player::noteCardMessage(double now) {
    std::string message, logLine;
    cardMessage(now, message, logLine);
    if (!logLine.empty() && logLine != loggedCardLine_) ffgl::logMessage(logLine.c_str());
    loggedCardLine_ = logLine;
    const std::string note = cardsShown() ? std::string() : message;
    if (note == cardNote_) return;
    cardNote_ = note;
    updatePositionDisplay();
}

void Player::takeTypedPage(const std::string& text) {
    std::string typed = trimSpaces(text);
    // A host sending the text it holds again (a saved composition, say) moves nothing.
    if (typed == typedPageText_) return;
    typedPageText_ = std::move(typed);
    // Typed while no document shows, the text is only taken: the first document opens where
    // "Page" says, as it does after a page jump that came before it.
    pendingTypedPage_ = nav_.pageCount > 0 ? typedPageNumber(typedPageText_) : 0;
    if (pendingTypedPage_ > 0) publishBackgroundRequests();
}

void Player::playOn(bool byHand, const LayoutInput& layout, double now) {
    if (byHand) {
        // A move by hand takes the show over from the arrivals waiting.
        passOver_ = PassOver::None;
        endArrivalRun();
    }
    followArrivals(now);
    const int from = nav_.scrolling() ? scrollTargetPage() : (shown_.view >= 0 ? shown_.view : nav_.currentView);
    bool arrivalStep = false;
    const AutoPlayStep step = [&](double t) { return arrivalStep = stepThroughArrivals(t); };
    if (runAutoPlay(nav_, autoPlay_, autoPlaySettings(), beatClock_, layout, now, frameDt_, step) && !arrivalStep)
        armPassOver(true, from);
    passOverFailed(now);
}

void Player::armPassOver(bool onward, int from) {
    passOver_ = onward ? PassOver::Onward : PassOver::Back;
    passOverFrom_ = from;
}

int Player::scrollTargetPage() const {
    const int n = nav_.pageCount;
    if (n < 1) return 0;
    const double target = nav_.scroll.active ? nav_.scroll.target : nav_.scrollPosition;
    const double wrapped = std::fmod(std::fmod(std::floor(target + 0.001), n) + n, n);
    return std::clamp(static_cast<int>(wrapped), 0, n - 1);
}

ViewPages Player::placePages(bool heading) const {
    if (!nav_.scrolling()) return nav_.pagesOfView(nav_.currentView);
    ViewPages pages;
    if (nav_.pageCount < 1) return pages;
    pages.count = 1;
    pages.page[0] = heading ? scrollTargetPage()
                            : std::clamp(static_cast<int>(std::floor(nav_.scrollPosition + 0.0001)), 0,
                                         nav_.pageCount - 1);
    return pages;
}

bool Player::targetFailed() const {
    const ViewPages pages = placePages(true);
    for (int i = 0; i < pages.count; ++i) {
        const PageTextures* entry = cache_->findPageTextures(pages.page[i]);
        if (!entry || !cannotShow(*entry)) return false;
    }
    return pages.count > 0;
}

void Player::passOverFailed(double now) {
    if (passOver_ == PassOver::None) return;
    // Armed until what was moved to shows: a view still awaited may yet fail (a render that
    // runs past its limits fails late), and is passed over then.
    if (nav_.pageCount < 1) {
        passOver_ = PassOver::None;
        return;
    }
    const bool scrolling = nav_.scrolling();
    if (!targetFailed()) {
        // Arrived: what was moved to shows (or, scrolling, has something to draw).
        const bool arrived = scrolling ? cache_->showable(scrollTargetPage()) : shown_.view == nav_.currentView;
        if (arrived) passOver_ = PassOver::None;
        return;
    }
    if (passOver_ == PassOver::Onward) {
        const bool loop = paramValue(kLoop) > 0.5f;
        const int limit = scrolling ? nav_.pageCount : nav_.viewCount();
        for (int tries = 0; tries < limit; ++tries) {
            const int before = scrolling ? scrollTargetPage() : nav_.currentView;
            nav_.stepBy(+1, now, loop);
            if ((scrolling ? scrollTargetPage() : nav_.currentView) == before) break;  // the end, without "Loop"
            if (!targetFailed()) return;
        }
    }
    // Nothing further on can be shown: back to where the show stood.
    passOver_ = PassOver::None;
    if (scrolling) {
        nav_.scroll.active = false;
        nav_.scrollPosition = passOverFrom_;
        nav_.autoPlayElapsed = 0.0;
        updatePositionDisplay();
    } else {
        nav_.goToView(passOverFrom_, passOverFrom_ > nav_.currentView, now);
        // The view on screen stays as it is: nothing to move from.
        nav_.transition.active = false;
    }
}

}  // namespace quirra
