/*
 * Draws a folder's pictures from a small cache of full-size decodes. Each accepted request finds
 * its picture there or decodes it, then resamples the front entry to the requested size. Both
 * branches must leave the wanted picture at kept_[0], which the resampling reads without another
 * lookup.
 */
#include "legacy_folder_doc.h"

#include <algorithm>

#include "doc/platform.h"
#include "doc/text.h"

namespace quirra::legacy {

int64_t LegacyFolderDoc::decodedBytes() const {
    int64_t bytes = 0;
    for (const Kept& k : kept_) bytes += static_cast<int64_t>(k.picture.pixels.size());
    return bytes;
}

bool LegacyFolderDoc::renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) {
    if (request.page < 0 || request.page >= pageCount() || request.width < 1 || request.height < 1) return false;
    if (request.cropLeft != 0.f || request.cropTop != 0.f || request.cropRight != 1.f || request.cropBottom != 1.f)
        return false;
    const PictureEntry& entry = folder_->pictures()[static_cast<size_t>(request.page)];
    const std::string path = joinPath(folder_->folder(), entry.name);
    // Time and size are part of the key, so once the listing shows a changed file its old decode
    // no longer matches.
    const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) {
        return k.path == path && k.modified == entry.modified && k.size == entry.size;
    });
    if (found != kept_.end()) {
        std::rotate(kept_.begin(), found, found + 1);
    } else {
        Kept fresh;
        fresh.path = path;
        fresh.modified = entry.modified;
        fresh.size = entry.size;
        if (!decode(path, FolderDoc::kMaxPixels, fresh.picture)) return false;
        kept_.insert(kept_.begin(), std::move(fresh));
        // The newest always; further ones while they fit both limits.
        size_t kept = 1;
        int64_t bytes = static_cast<int64_t>(kept_[0].picture.pixels.size());
        // Two 8000 x 6000 pictures take 192,000,000 bytes each; together they stay under
        // 419,430,400, so both are kept.
        while (kept < kept_.size() && kept < kDecodedPictures &&
               bytes + static_cast<int64_t>(kept_[kept].picture.pixels.size()) <= kDecodedBytes)
            bytes += static_cast<int64_t>(kept_[kept++].picture.pixels.size());
        kept_.resize(kept);
    }
    // Asked only after the decode is stored, so a cancelled request still leaves it for the next
    // one.
    if (cancel && cancel()) return false;
    bitmap.width = request.width;
    bitmap.height = request.height;
    bitmap.bgra = false;
    bitmap.pixels.assign(static_cast<size_t>(request.width) * static_cast<size_t>(request.height) * 4, 0);
    if (!resize(kept_[0].picture, bitmap.pixels.data(), request.width, request.height)) return false;
    // Comes after resize, which expects straight alpha.
    premultiplyPixels(bitmap.pixels);
    return true;
}

}  // namespace quirra::legacy
