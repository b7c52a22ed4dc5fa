// Once per frame the instance takes the worker's published document state and decides where
// it stands in a new document.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "doc/text.h"
#include "shell/player.h"

namespace quirra {

namespace {

int clampView(int v, int count) { return std::max(0, std::min(v, count - 1)); }

constexpr double kFreshDocumentSeconds = 1.0;

}  // namespace

bool Player::pdfReload(bool reloaded, int code) const {
    return config_.kind != kKindFolder && reloaded && code == 0 && snapshot_.code == 0 && !snapshot_.pageSizes.empty();
}

void Player::keepPlaceInNewPages(Navigator& nav) {
    nav.currentView = clampView(nav.currentView, nav.viewCount());
    nav.scrollPosition = std::min(nav.scrollPosition, static_cast<double>(std::max(nav.pageCount - 1, 0)));
}

bool Player::holdNewDocument() {
    const int generation = slot_->documentGeneration;
    if (slot_->loading || generation == snapshot_.generation || slot_->publishedRequestId < requestCounter_ ||
        slot_->code != 0 || slot_->pageSizes.empty())
        return false;
    const bool reload = pdfReload(slot_->reloaded, slot_->code);
    if (!reload) {
        // Another file in place of pages on screen; a folder read again keeps its pictures'
        // textures, and the same file opened again its pages', so neither waits.
        const bool shown = snapshot_.code == 0 && !snapshot_.pageSizes.empty();
        const bool samePages = lastRequestPath_ == snapshot_.path && slot_->pageSizes == snapshot_.pageSizes;
        if (!shown || slot_->reloaded || samePages) return false;
    }
    // The worker renders the new document's first pictures from the requests written when it
    // opened. The wait ends once every page of the view the show will open at has its preview
    // or has failed (results kept in the queue for the frame that takes them), however long
    // that takes: a render past its limits fails.
    Navigator next = nav_;
    next.sink = nullptr;
    next.pageCount = static_cast<int>(slot_->pageSizes.size());
    if (reload) {
        keepPlaceInNewPages(next);
    } else {
        static const std::vector<std::string> none;
        placeInNewDocument(next, true, slot_->pageNames ? *slot_->pageNames : none);
    }
    ViewPages pages = next.pagesOfView(next.currentView);
    if (next.scrolling()) {
        pages.count = 1;
        pages.page[0] = std::clamp(static_cast<int>(std::floor(next.scrollPosition + 0.0001)), 0, next.pageCount - 1);
    }
    for (int i = 0; i < pages.count; ++i) {
        const bool answered = std::any_of(slot_->results.begin(), slot_->results.end(), [&](const RenderResult& r) {
            return r.key.generation == generation && r.key.page == pages.page[i] && (r.failed || r.key.kind == 0);
        });
        if (!answered) return true;
    }
    return false;
}

bool Player::pagesAwaited() const { return nav_.pageCount > 0 && firstViewPending_; }

void Player::syncDocument(double now) {
    DocSnapshot published;
    documentHeld_ = false;
    {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        if (slot_->publishGeneration == snapshot_.seenPublishGeneration) return;
        if (holdNewDocument()) {
            documentHeld_ = true;
            return;
        }
        snapshot_.seenPublishGeneration = slot_->publishGeneration;
        published.requestId = slot_->publishedRequestId;
        published.generation = slot_->documentGeneration;
        published.code = slot_->code;
        published.loading = slot_->loading;
        published.reloaded = slot_->reloaded;
        published.pageSizes = slot_->pageSizes;
        published.pageNames = slot_->pageNames;
        published.pageVersions = slot_->pageVersions;
        published.pageMoves = slot_->pageMoves;
        published.movesFrom = slot_->movesFrom;
        published.arrivals = std::move(slot_->arrivals);
        slot_->arrivals.clear();
        published.message = slot_->message;
    }
    // The answer to a request since replaced: the newer one is on its way.
    if (published.requestId < requestCounter_) return;
    published.path = lastRequestPath_;
    if (published.loading) {
        if (!loading_) {
            loading_ = true;
            loadingSince_ = now;
        }
        return;
    }
    loading_ = false;
    if (published.generation == snapshot_.generation && published.code == snapshot_.code) return;

    const bool folderReload = config_.kind == kKindFolder && published.reloaded && published.code == 0 &&
                              snapshot_.code == 0 && !snapshot_.names().empty() && !published.names().empty();
    // A PDF whose file changed on disk, opened again: its pages are drawn anew where the show stood.
    const bool pdfReloaded = pdfReload(published.reloaded, published.code);
    // The same path reopened (a new password, say) into the same pages: the show stays where it is.
    const bool sameDocument = !folderReload && !pdfReloaded && published.code == 0 && snapshot_.code == 0 &&
                              !snapshot_.pageSizes.empty() && published.path == snapshot_.path &&
                              published.pageSizes == snapshot_.pageSizes && published.names() == snapshot_.names();
    if (sameDocument) {
        std::vector<int> samePage(snapshot_.pageSizes.size());
        for (size_t k = 0; k < samePage.size(); ++k) samePage[k] = static_cast<int>(k);
        cache_->rekeyPages(samePage, published.generation);
        const int seen = snapshot_.seenPublishGeneration;
        snapshot_ = std::move(published);
        snapshot_.seenPublishGeneration = seen;
        return;
    }
    const auto oldNamesHeld = snapshot_.pageNames;  // kept alive while the snapshot moves on
    const std::vector<std::string>& oldNames = snapshot_.names();
    const std::vector<int64_t> oldVersions = std::move(snapshot_.pageVersions);
    // The picture the show keeps: the view's first, unless a reload before kept another of the
    // view (two arrivals read apart move a pair of pictures the same way as two read together).
    int anchor = nav_.anchorPage;
    if (folderReload && !nav_.scrolling() && !keptName_.empty() && nav_.pageCount > 0) {
        const ViewPages pages = nav_.pagesOfView(nav_.currentView);
        for (int i = 0; i < pages.count; ++i)
            if (pages.page[i] < static_cast<int>(oldNames.size()) && oldNames[size_t(pages.page[i])] == keptName_)
                anchor = pages.page[i];
    }
    keptName_.clear();
    // The picture on screen, which a re-read folder may move, and the one a running transition
    // leaves.
    const int shownPage = shown_.view >= 0 && nav_.pageCount > 0 ? nav_.pagesOfView(shown_.view).page[0] : -1;
    const int outgoingPage = shown_.transition.active && shown_.transition.fromView >= 0 && nav_.pageCount > 0
                                 ? nav_.pagesOfView(shown_.transition.fromView).page[0]
                                 : -1;
    // A folder that had no pictures gets its first: they come as arrivals, and the card on
    // screen gives way to the first of them.
    const bool firstArrivals = config_.kind == kKindFolder && published.reloaded && published.code == 0 &&
                               !published.pageSizes.empty() && (snapshot_.code != 0 || snapshot_.pageSizes.empty());
    if (firstArrivals && heldCard_) {
        fadingCardPath_ = heldCardPath_;
        fadingCard_ = heldCard_;
        fadingCard_->path = fadingCardPath_;
        cardFadeStart_ = -1.0;
    }
    // Each list's files have versions: a picture whose version moved is another file.
    const bool versioned =
        oldVersions.size() == oldNames.size() && published.pageVersions.size() == published.names().size();

    // Where each page of the old list stands in the new one, by name: the worker's own answer
    // when it is about the list shown now, else found through one index of the new names.
    std::vector<int> moved;
    std::vector<int> newPageOf;
    if (folderReload) {
        if (published.movesFrom == snapshot_.generation && published.pageMoves.size() == oldNames.size()) {
            moved = published.pageMoves;
        } else {
            const std::vector<std::string>& newNames = published.names();
            std::unordered_map<std::string_view, int> index;
            index.reserve(newNames.size());
            for (size_t j = 0; j < newNames.size(); ++j) index.emplace(newNames[j], static_cast<int>(j));
            moved.assign(oldNames.size(), -1);
            for (size_t k = 0; k < oldNames.size(); ++k) {
                const auto it = index.find(oldNames[k]);
                if (it != index.end()) moved[k] = it->second;
            }
            nameIndexBuilds_ += 1;
        }
        // Textures follow their pictures to the new indices, unless the picture's file changed.
        newPageOf = moved;
        for (size_t k = 0; k < newPageOf.size(); ++k) {
            const int j = newPageOf[k];
            if (versioned && j >= 0 && oldVersions[k] != published.pageVersions[size_t(j)]) newPageOf[k] = -1;
        }
        cache_->rekeyPages(newPageOf, published.generation);
    } else {
        cache_->releaseAllPageTextures();
        freshDocumentUntil_ = now + kFreshDocumentSeconds;
    }
    // Until its first view can be drawn, a new document shows the loading card, never an empty
    // frame; a PDF saved again plays on from what it gets.
    firstViewPending_ = !folderReload && !pdfReloaded;
    const int kept = anchor >= 0 && anchor < static_cast<int>(moved.size()) ? moved[size_t(anchor)] : -1;
    const bool keptSameFile =
        kept >= 0 && (!versioned || oldVersions[size_t(anchor)] == published.pageVersions[size_t(kept)]);
    // A folder read again lets a running transition finish between its pictures where they
    // went (the old page numbers are taken now, the new views once the pages are counted).
    const TransitionState running = nav_.transition;
    const int runningFrom = running.active ? nav_.pagesOfView(running.fromView).page[0] : -1;
    const int runningTo = running.active ? nav_.pagesOfView(running.toView).page[0] : -1;
    nav_.endAnimations();
    const int seen = snapshot_.seenPublishGeneration;
    snapshot_ = std::move(published);
    snapshot_.seenPublishGeneration = seen;
    nav_.pageCount = snapshot_.code == 0 ? static_cast<int>(snapshot_.pageSizes.size()) : 0;

    bool pictureKept = false;
    if (folderReload) {
        pictureKept = repositionAfterFolderReload(kept) && keptSameFile;
        if (kept >= 0) keptName_ = snapshot_.names()[size_t(kept)];
        queueArrivals(snapshot_.arrivals);
    } else if (pdfReloaded) {
        keepPlaceInNewPages(nav_);
    } else {
        repositionAfterChange();
        if (firstArrivals) startWithArrivals();
    }

    // A picture on screen whose textures followed it stays on screen where it went, with the
    // transition it was in; anything else starts afresh.
    const auto newPage = [&](int page) {
        return page >= 0 && page < static_cast<int>(newPageOf.size()) ? newPageOf[size_t(page)] : -1;
    };
    if (folderReload && running.active && newPage(runningFrom) >= 0 && newPage(runningTo) >= 0 &&
        nav_.viewOfPage(newPage(runningTo)) == nav_.currentView) {
        nav_.transition = running;
        nav_.transition.fromView = nav_.viewOfPage(newPage(runningFrom));
        nav_.transition.toView = nav_.currentView;
        nav_.transition.active = nav_.transition.fromView != nav_.transition.toView;
    }
    if (newPage(shownPage) >= 0) {
        const int from = newPage(outgoingPage);
        shown_.moveTo(nav_.viewOfPage(newPage(shownPage)), from >= 0 ? nav_.viewOfPage(from) : -1);
    } else {
        shown_.reset();
    }

    // The shown picture playing on through a reload keeps its time on screen: auto play and
    // motion go on as if nothing happened.
    if (!pictureKept) {
        nav_.pageChangeTime = now;
        nav_.autoPlayElapsed = 0.0;
    }
    updatePositionDisplay();
}

bool Player::repositionAfterFolderReload(int kept) {
    const int n = nav_.pageCount;
    const int t = nav_.viewCount();
    if (kept >= 0) {
        nav_.currentView = clampView(nav_.viewOfPage(std::clamp(kept, 0, n - 1)), t);
        nav_.scrollPosition = kept;
    } else {
        nav_.currentView = clampView(nav_.currentView, t);
    }
    nav_.scrollPosition = std::min(nav_.scrollPosition, static_cast<double>(std::max(n - 1, 0)));
    return kept >= 0;
}

void Player::startWithArrivals() {
    const std::vector<std::string>& arrivals = snapshot_.arrivals;
    if (!followsArrivals() || arrivals.empty()) return;
    // The first to come opens the show, the others follow it; without a queue, the newest.
    const bool queue = arrivalsQueue();
    const int first = snapshot_.pageNamed(queue ? arrivals.front() : arrivals.back());
    if (first < 0) return;
    nav_.currentView = clampView(nav_.viewOfPage(first), nav_.viewCount());
    nav_.scrollPosition = first;
    if (!queue) return;
    queueArrivals(std::vector<std::string>(arrivals.begin() + 1, arrivals.end()));
    if (arrivalQueue_.empty()) return;
    arrivalsShown_.insert(arrivals.front());
    arrivalRun_ = true;  // nothing was left for them: auto play goes on from the last
}

void Player::notePlayState() {
    const int n = nav_.pageCount;
    const int anchor = nav_.anchorPage;
    // From the last picture to the first: the show went round, a new pass begins.
    if (n > 1 && lastAnchor_ == n - 1 && anchor == 0) shufflePass_ += 1;
    lastAnchor_ = anchor;
    const auto& names = snapshot_.names();
    const std::string& shown = anchor >= 0 && anchor < static_cast<int>(names.size()) ? names[size_t(anchor)] : toldName_;
    const bool jump = paramValue(kJumpToNew) > 0.5f;
    if (shown == toldName_ && shufflePass_ == toldPass_ && jump == toldJump_) return;
    toldName_ = shown;
    toldPass_ = shufflePass_;
    toldJump_ = jump;
    std::lock_guard<std::mutex> lock(slot_->mutex);
    slot_->shownName = shown;
    slot_->shufflePass = shufflePass_;
    slot_->jumpToNew = jump;
}

void Player::placeInNewDocument(Navigator& nav, bool opened, const std::vector<std::string>& names) const {
    const int n = nav.pageCount;
    const int t = opened && n > 0 ? nav.viewCount() : 0;
    const float w = firstDocument_ ? 0.f : paramValue(kPage);
    nav.currentView = t > 1 ? clampView(static_cast<int>(std::lroundf(static_cast<float>(t - 1) * w)), t) : 0;
    nav.scrollPosition = n > 1 ? static_cast<double>(static_cast<float>(n - 1) * w) : 0.0;
    if (config_.kind == kKindFolder && opened && !lastRequestPath_.empty() && w <= 0.f) {
        const auto it = std::find(names.begin(), names.end(), fileNameOf(lastRequestPath_));
        if (it != names.end()) {
            const int j = static_cast<int>(it - names.begin());
            nav.currentView = nav.viewOfPage(j);
            nav.scrollPosition = j;
        }
    }
}

void Player::repositionAfterChange() {
    placeInNewDocument(nav_, snapshot_.code == 0, snapshot_.names());
    if (snapshot_.code == 0 && nav_.pageCount > 0) firstDocument_ = true;
}

}  // namespace quirra
