// Layout, render requests and drawing inputs of an instance, from its parameters.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "doc/platform.h"
#include "doc/text.h"
#include "shell/player.h"

namespace quirra {

namespace {
// Parameter values become the plain inputs that layout, request building and drawing work from,
// and finished request lists go to the worker's slot. publishRequestsAhead uses the same
// layoutInput and requestContext as its base, but moves a copy of the navigator to where the next
// frame is expected to stand. Its list becomes the background requests of an instance not drawn
// lately, or the frame requests of a drawn one that has yet to take a new document. The input
// structures borrow pointers to page sizes and the texture cache, so they must not outlive them.
int optionIndex(float value) { return static_cast<int>(value + 0.5f); }
constexpr double kDrawnRecently = 0.3;  // an instance drawn this recently keeps its frame requests
}  // namespace

LayoutInput Player::layoutInput(int layoutMode, int W, int H, const std::vector<std::pair<float, float>>* sizes,
                                int generation) const {
    LayoutInput in;
    in.layoutMode = layoutMode;
    in.fit = optionIndex(paramValue(kFit));
    in.zoom = paramValue(kZoom);
    in.panX = paramValue(kPanX);
    in.panY = paramValue(kPanY);
    in.rotate = optionIndex(paramValue(kRotate));
    in.margin = paramValue(kMargin);
    in.spacing = paramValue(kSpacing);
    in.autoTrim = paramValue(kAutoTrim) > 0.5f;
    in.loop = paramValue(kLoop) > 0.5f;
    in.W = W;
    in.H = H;
    in.pageSizes = sizes;
    const PageTextureCache* cache = cache_.get();
    in.trimBox = [cache, generation](int page, Crop& crop) {
        const PageTextures* e = cache->findPageTextures(page);
        // Bounds found on a preview of another document generation say nothing about this page.
        // They count as unknown, and crop is left untouched.
        if (!e || !e->boundsFound || e->previewKey.generation != generation) return false;
        crop = Crop{e->bounds[0], e->bounds[1], e->bounds[2], e->bounds[3]};
        return true;
    };
    return in;
}

RequestContext Player::requestContext(int generation, const std::vector<std::pair<float, float>>* sizes, double now,
                                      int W, int H, bool settled, bool otherDocument) const {
    RequestContext c;
    c.W = W;
    c.H = H;
    c.settled = settled;
    c.generation = generation;
    c.pageSizes = sizes;
    c.rotate = optionIndex(paramValue(kRotate));
    c.transparent = optionIndex(paramValue(kPaper)) == 1;
    c.fast = optionIndex(paramValue(kQuality)) == 1;
    c.maxDetailSide = gl_.maxDetailSide;
    c.now = now;
    const PageTextureCache* cache = cache_.get();
    // The cache holds the pages of the document taken (and, for one read again, of its next
    // version, whose pages take their places); another document has nothing there: a page of
    // the old one that failed must not keep the same page of the new one from being asked for.
    const bool cacheServes = !otherDocument;
    c.cached = [cache, cacheServes](int page, CachedPage& out) {
        if (!cacheServes) return false;
        const PageTextures* e = cache->findPageTextures(page);
        if (!e) return false;
        out.retryAt = e->retryAt;
        out.hasPreview = e->preview != 0;
        out.previewKey = e->previewKey;
        out.hasCurrent = e->current.hasTiles();
        out.currentKey = e->current.key;
        out.hasPending = e->pending.hasTiles();
        out.pendingKey = e->pending.key;
        return true;
    };
    return c;
}

PageLook Player::pageLook(int W, int H) const {
    PageLook look;
    look.rotate = optionIndex(paramValue(kRotate)) & 3;
    look.paper = optionIndex(paramValue(kPaper));
    look.corners = paramValue(kCorners);
    look.shadow = paramValue(kShadow);
    look.background = optionIndex(paramValue(kBackground));
    look.bgHue = paramValue(kBgColorHue);
    look.bgSat = paramValue(kBgColorSat);
    look.bgBri = paramValue(kBgColorBri);
    look.bgAlpha = paramValue(kBgColorAlpha);
    look.W = W;
    look.H = H;
    look.originX = outputX_;
    look.originY = outputY_;
    look.currentGeneration = snapshot_.generation;
    look.pageSizes = &snapshot_.pageSizes;
    look.pageNames = &snapshot_.names();
    if (config_.kind != kKindFolder) {
        look.cannotShowMessage = "Cannot show this page";
        look.tooComplexMessage = "This page is too complex to show";
    }
    look.cards = cardsShown();
    return look;
}

AutoPlaySettings Player::autoPlaySettings() const {
    AutoPlaySettings s;
    s.on = paramValue(kAutoPlay) > 0.5f;
    s.beats = optionIndex(paramValue(kTiming)) == 1;
    s.seconds = paramValue(kSeconds);
    s.beatsOption = optionIndex(paramValue(kBeats));
    s.loop = paramValue(kLoop) > 0.5f;
    s.scrollSpeed = paramValue(kScrollSpeed);
    return s;
}

void Player::publishFrameRequests(const std::vector<RenderRequest>& requests) {
    // An unchanged list costs neither the slot's mutex nor a wake-up of the worker.
    if (sameRequestList(requests, publishedFrameRequests_)) return;
    {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        slot_->frameRequests = requests;
    }
    publishedFrameRequests_ = requests;
    RenderWorker::wake();
}

void Player::publishRequestsAhead(bool drawnToo) {
    int generation, code;
    bool loading, reloaded;
    std::vector<std::pair<float, float>> sizes;
    std::shared_ptr<const std::vector<std::string>> names;
    {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        generation = slot_->documentGeneration;
        code = slot_->code;
        loading = slot_->loading;
        reloaded = slot_->reloaded;
        sizes = slot_->pageSizes;
        names = slot_->pageNames;
    }
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    const double now = nowSeconds();
    // A drawn instance's own frames make its requests, but for a document not taken yet: while
    // the worker still takes its frame requests, those are written.
    const bool drawn = lastFrameTime_ > 0.0 &&
                       now - lastFrameTime_ < (drawnToo ? RenderWorker::kActiveSeconds : kDrawnRecently);
    if (drawn && !(drawnToo && generation != snapshot_.generation)) return;

    std::vector<RenderRequest> list;
    if (!loading && code == 0 && !sizes.empty()) {
        int W = lastOutputSize_[0], H = lastOutputSize_[1];
        if (W < 1 || H < 1) {
            W = static_cast<int>(viewport_.width);
            H = static_cast<int>(viewport_.height);
        }
        if (W < 1 || H < 1) std::tie(W, H) = publishedOutputSize();

        // Work on a copy: the instance's own position stays as it is.
        Navigator nav = nav_;
        nav.sink = nullptr;
        nav.pageCount = static_cast<int>(sizes.size());
        nav.endAnimations();
        const int mode = layoutModeFromValue(config_.kind, paramValue(kLayout));
        if (generation == snapshot_.generation && code == snapshot_.code) {
            nav.applyLayoutChange(mode);
            if (pendingPageJump_) nav.handleInput({}, true, pendingPageValue_, true, now);
            if (pendingTypedPage_ > 0) nav.goToPage(pendingTypedPage_ - 1, true, now);
        } else if (pdfReload(reloaded, code)) {
            nav.applyLayoutChange(mode);
            keepPlaceInNewPages(nav);
        } else {
            // Where the document-state sync will put the new document.
            static const std::vector<std::string> none;
            nav.layoutMode = mode;
            placeInNewDocument(nav, true, names ? *names : none);
        }
        nav.endAnimations();
        const LayoutInput in = layoutInput(nav.layoutMode, W, H, &sizes, generation);
        // An undrawn instance's pages stand where its next frame will draw them, unless a motion
        // moves its views.
        const bool settled = drawn ? pagesSettled_ : nav.scrolling() || motionSettings().mode == kMotionOff;
        const bool otherDocument = generation != snapshot_.generation && !reloaded;
        const RequestContext rc = requestContext(generation, &sizes, now, W, H, settled, otherDocument);
        FrameRequests wanted = nav.scrolling() ? scrollRequests(rc, in, nav.scrollPosition, drawn)
                                               : pagedRequests(rc, in, nav, drawn);
        list = std::move(wanted.requests);
        if (in.autoTrim)  // trim boxes come from previews: details only once they are known
            list.erase(std::remove_if(list.begin(), list.end(), [](const RenderRequest& r) { return r.kind == 1; }),
                       list.end());
    }

    if (drawn) {
        // As the next frame will ask, so that it finds the work begun and the worker keeps it
        // (frames that hold a reload ask again each time: only a changed list is written).
        if (list.empty() || sameRequestList(list, publishedFrameRequests_)) return;
        std::lock_guard<std::mutex> slotLock(slot_->mutex);
        if (slot_->documentGeneration != generation) return;
        slot_->frameRequests = list;
        publishedFrameRequests_ = std::move(list);  // what the next frame's list is compared with
    } else {
        std::lock_guard<std::mutex> slotLock(slot_->mutex);
        if (sameRequestList(list, slot_->backgroundRequests) && slot_->frameRequests.empty()) return;
        slot_->backgroundRequests = list;
        // The last frame's requests are for a place the instance may have left: the worker
        // keeps to a list of frame requests for seconds after the last frame, so they go, and
        // the next frame writes its own again.
        slot_->frameRequests.clear();
        publishedFrameRequests_.clear();
        auto& results = slot_->results;
        results.erase(std::remove_if(results.begin(), results.end(),
                                     [&](const RenderResult& r) {
                                         return std::none_of(list.begin(), list.end(), [&](const RenderRequest& q) {
                                             return q.sameAs(r.key);
                                         });
                                     }),
                      results.end());
    }
    RenderWorker::wake();
}

}  // namespace quirra
