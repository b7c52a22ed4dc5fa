// Once per frame the instance takes the worker's published document state and decides where
// it stands in a new document.
#include <algorithm>
#include <cmath>

#include "doc/text.h"
#include "shell/player.h"

namespace quirra {

namespace {

int indexOfName(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

int clampView(int v, int count) { return std::max(0, std::min(v, count - 1)); }

}  // namespace

void Player::syncDocument(double now) {
    DocSnapshot published;
    {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        if (slot_->publishGeneration == snapshot_.seenPublishGeneration) return;
        snapshot_.seenPublishGeneration = slot_->publishGeneration;
        published.requestId = slot_->publishedRequestId;
        published.generation = slot_->documentGeneration;
        published.code = slot_->code;
        published.loading = slot_->loading;
        published.reloaded = slot_->reloaded;
        published.pageSizes = slot_->pageSizes;
        published.pageNames = slot_->pageNames;
        published.pageVersions = slot_->pageVersions;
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
                              snapshot_.code == 0 && !snapshot_.pageNames.empty() && !published.pageNames.empty();
    // A PDF whose file changed on disk, opened again: its pages are drawn anew where the show stood.
    const bool pdfReload = config_.kind != kKindFolder && published.reloaded && published.code == 0 &&
                           snapshot_.code == 0 && !snapshot_.pageSizes.empty();
    // The same path reopened (a new password, say) into the same pages: the show stays where it is.
    const bool sameDocument = !folderReload && !pdfReload && published.code == 0 && snapshot_.code == 0 &&
                              !snapshot_.pageSizes.empty() && published.path == snapshot_.path &&
                              published.pageSizes == snapshot_.pageSizes && published.pageNames == snapshot_.pageNames;
    if (sameDocument) {
        std::vector<int> samePage(snapshot_.pageSizes.size());
        for (size_t k = 0; k < samePage.size(); ++k) samePage[k] = static_cast<int>(k);
        cache_->rekeyPages(samePage, published.generation);
        const int seen = snapshot_.seenPublishGeneration;
        snapshot_ = std::move(published);
        snapshot_.seenPublishGeneration = seen;
        return;
    }
    const std::vector<std::string> oldNames = std::move(snapshot_.pageNames);
    const std::vector<int64_t> oldVersions = std::move(snapshot_.pageVersions);
    const std::string keptName =
        nav_.anchorPage >= 0 && nav_.anchorPage < static_cast<int>(oldNames.size()) ? oldNames[nav_.anchorPage] : "";

    if (folderReload) {
        // Textures follow their pictures to the new indices, unless the picture's file changed.
        const bool versioned = oldVersions.size() == oldNames.size() &&
                               published.pageVersions.size() == published.pageNames.size();
        std::vector<int> newPageOf(oldNames.size(), -1);
        for (size_t k = 0; k < oldNames.size(); ++k) {
            const int j = indexOfName(published.pageNames, oldNames[k]);
            const bool changed = versioned && j >= 0 && oldVersions[k] != published.pageVersions[size_t(j)];
            newPageOf[k] = changed ? -1 : j;
        }
        cache_->rekeyPages(newPageOf, published.generation);
    } else {
        cache_->releaseAllPageTextures();
    }
    nav_.endAnimations();
    const int seen = snapshot_.seenPublishGeneration;
    snapshot_ = std::move(published);
    snapshot_.seenPublishGeneration = seen;
    nav_.pageCount = snapshot_.code == 0 ? static_cast<int>(snapshot_.pageSizes.size()) : 0;

    if (folderReload) {
        repositionAfterFolderReload(oldNames, keptName, now);
    } else if (pdfReload) {
        nav_.currentView = clampView(nav_.currentView, nav_.viewCount());
        nav_.scrollPosition = std::min(nav_.scrollPosition, static_cast<double>(std::max(nav_.pageCount - 1, 0)));
    } else {
        repositionAfterChange(now);
    }

    nav_.pageChangeTime = now;
    nav_.autoPlayElapsed = 0.0;
    updatePositionDisplay();
}

void Player::repositionAfterFolderReload(const std::vector<std::string>& oldNames, const std::string& keptName,
                                         double now) {
    const int n = nav_.pageCount;
    const int t = nav_.viewCount();
    const auto& names = snapshot_.pageNames;
    int newest = -1;
    if (paramValue(kJumpToNew) > 0.5f) {
        for (size_t i = 0; i < names.size(); ++i)
            if (indexOfName(oldNames, names[i]) < 0) {
                newest = static_cast<int>(i);
                break;
            }
    }
    const int kept = keptName.empty() ? -1 : indexOfName(names, keptName);
    if (kept >= 0) {
        nav_.currentView = clampView(nav_.viewOfPage(std::clamp(kept, 0, n - 1)), t);
        nav_.scrollPosition = kept;
    } else {
        nav_.currentView = clampView(nav_.currentView, t);
    }
    if (newest >= 0 && newest != kept) {
        if (!nav_.scrolling())
            nav_.goToView(nav_.viewOfPage(newest), true, now);
        else
            nav_.scrollPosition = std::min(newest, n - 1);
    }
    nav_.scrollPosition = std::min(nav_.scrollPosition, static_cast<double>(std::max(n - 1, 0)));
}

void Player::repositionAfterChange(double) {
    const int n = nav_.pageCount;
    const int t = snapshot_.code == 0 && n > 0 ? nav_.viewCount() : 0;
    const float w = firstDocument_ ? 0.f : paramValue(kPage);
    nav_.currentView = t > 1 ? clampView(static_cast<int>(std::lroundf(static_cast<float>(t - 1) * w)), t) : 0;
    nav_.scrollPosition = n > 1 ? static_cast<double>(static_cast<float>(n - 1) * w) : 0.0;
    if (config_.kind == kKindFolder && snapshot_.code == 0 && !lastRequestPath_.empty() && w <= 0.f) {
        const int j = indexOfName(snapshot_.pageNames, fileNameOf(lastRequestPath_));
        if (j >= 0) {
            nav_.currentView = nav_.viewOfPage(j);
            nav_.scrollPosition = j;
        }
    }
    if (snapshot_.code == 0 && n > 0) firstDocument_ = true;
}

}  // namespace quirra
