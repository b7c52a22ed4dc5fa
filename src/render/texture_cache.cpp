// Page texture cache: previews become textures as they arrive; details wait as pixels and are
// uploaded tile by tile within a per-frame byte budget, then promoted to the drawn set.
#include "render/texture_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>

#include "doc/platform.h"
#include "pictures/pixel_buffers.h"
#include "doc/worker.h"

namespace quirra {

namespace {

// Shared by every cache in the process: uploadTiles refines it from timed uploads, uploadBudget
// turns it into bytes per frame. It is atomic, so concurrent readers see a whole value.
std::atomic<double> g_uploadRate{kInitialUploadRate};

// Four bytes per pixel; evictTextures charges this much for every spare texture in the pool.
constexpr int64_t kPooledTileBytes = int64_t(kPooledTileSide) * kPooledTileSide * 4;  // 16810000
// A texture just released may still be read by queued draw commands, and writing into it then can
// make the driver wait or copy. So it rests this long first.
constexpr double kPoolReuseSeconds = 0.5;
// An upload must exceed this many bytes to count as a rate sample; small ones are mostly call
// overhead.
constexpr int64_t kMinRateSample = 524288;
constexpr double kDrawnRecentlySeconds = 0.1;
// A detail fades in over a preview only when the viewer has seen that preview: drawn in at least
// this many frames. A preview glimpsed for a frame or two is simply replaced.
constexpr int kSeenPreviewFrames = 3;
// Crops that only touch along an edge, or overlap by rounding error, do not count as overlapping.
constexpr float kCropTolerance = 0.0001f;
// Seconds a detail is kept after its page was last drawn once the page is no longer asked for.
constexpr double kLeftDetailSeconds = 1.0;

void pixelFormat(bool bgra, GLenum& format, GLenum& type) {
    format = bgra ? GL_BGRA : GL_RGBA;
    type = bgra ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_BYTE;
}

// The default minifying filter wants mipmaps. These textures have level 0 only, so without this
// they would be incomplete and sample as black. Applies to the texture bound at the moment.
void setSampling() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// The unpack window is context state, not texture state: left set, the next upload would read its
// pixels from the wrong offset and stride.
void resetUnpackWindow() {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

// Empties the error queue so that a later glGetError speaks only of the calls in between. The loop
// is bounded because a lost context can report errors without end.
void clearGlErrors() {
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// An estimate from the full picture size: tiles not yet created are counted already, and the
// border pixels tiles share are not.
int64_t setBytes(const TileSet& set) {
    return set.hasTiles() ? int64_t(set.width) * set.height * 4 : 0;
}

// Counts the frames a page is drawn from its preview alone (once a frame however often drawn).
void notePreviewFrame(PageTextures& e, double now) {
    if (e.previewFrameTime == now) return;
    e.previewFrameTime = now;
    e.previewFrames += 1;
}

int64_t entryBytes(const PageTextures& e) { return setBytes(e.current) + setBytes(e.pending); }

// Size, crop and paper stay as they were, so the key still describes the pixels already held.
void rekeyRequest(RenderRequest& key, int page, int generation) {
    key.page = page;
    key.generation = generation;
}

}  // namespace

double uploadRateEstimate() { return g_uploadRate.load(); }

// Takes effect for all caches from their next uploadTiles. The value is not limited here;
// uploadBudget clamps what it derives from it.
void setUploadRateEstimate(double bytesPerSecond) { g_uploadRate.exchange(bytesPerSecond); }

// Normally three milliseconds' worth at the given rate, within 2 MiB to 48 MiB; when resuming, ten
// milliseconds' worth up to 128 MiB, but never less than the normal amount. At 2,000,000,000 bytes
// per second that is 6,000,000 and 20,000,000 bytes. At 100,000,000 both end at the floor of
// 2,097,152.
UploadBudget uploadBudget(double rate, bool resuming) {
    UploadBudget out;
    out.normal = static_cast<int64_t>(std::clamp(0.003 * rate, 2097152.0, 50331648.0));
    if (resuming) {
        out.frame = std::max(out.normal, static_cast<int64_t>(std::min(0.01 * rate, 134217728.0)));
        out.newTextures = 16;
    } else {
        out.frame = out.normal;
        out.newTextures = 4;
    }
    return out;
}

// Twenty bytes per output pixel, between 192 MiB and 1536 MiB. A 3840 x 2160 output would give
// 165,888,000 and is raised to the minimum; 7680 x 4320 gives 663,552,000.
int64_t textureMemoryBudget(int W, int H) {
    const int64_t pixels = int64_t(std::max(1, W)) * std::max(1, H);
    return std::clamp<int64_t>(pixels * 20, 201326592, 1610612736);
}

// Grows with the square of the failures: 0.5 s, 2 s, 4.5 s, up to 18 s at the sixth, then 20 s
// from the seventh on.
double retryDelay(int failures) { return std::min(0.5 * double(failures) * failures, 20.0); }

// Tiles are numbered row by row. x0..y1 is the part of the picture the tile stands for; px0, py0,
// pw, ph is what its texture holds, one pixel more towards each neighbour, so that linear
// filtering meets the right colours at the seams. A picture kTileSide + 100 wide has two columns:
// the first texture is kTileSide + 1 wide, the second starts at kTileSide - 1 and is 101 wide.
TileRect tileRect(const TileSet& set, int i) {
    // Guards the division for a set without columns.
    const int columns = std::max(1, set.columns);
    const int c = i % columns, r = i / columns;
    TileRect t{};
    t.x0 = kTileSide * c;
    t.y0 = kTileSide * r;
    t.x1 = std::min(set.width, t.x0 + kTileSide);
    t.y1 = std::min(set.height, t.y0 + kTileSide);
    t.px0 = c > 0 ? t.x0 - 1 : t.x0;
    t.py0 = r > 0 ? t.y0 - 1 : t.y0;
    t.pw = t.x1 < set.width ? t.x1 + 1 - t.px0 : t.x1 - t.px0;
    t.ph = t.y1 < set.height ? t.y1 + 1 - t.py0 : t.y1 - t.py0;
    return t;
}

// Empties the set but keeps its key and size. The source pixels of a pending set are not touched;
// callers hand those back themselves.
void PageTextureCache::releaseTileSet(TileSet& set, double now) {
    for (size_t i = 0; i < set.tiles.size(); ++i) {
        GLuint name = set.tiles[i];
        if (name == 0) continue;
        const TileRect r = tileRect(set, static_cast<int>(i));
        // Only textures of the one pooled size can be reused without new storage; edge tiles of
        // other sizes, and whatever finds the pool full, are deleted.
        if (r.pw == kPooledTileSide && r.ph == kPooledTileSide && pool_.size() < kPoolCapacity) {
            // Appending keeps the pool in order of release, so the front has always rested
            // longest. uploadTiles relies on that when it tests the front alone.
            pool_.push_back({name, now});
        } else {
            glDeleteTextures(1, &name);
        }
    }
    set.tiles.clear();
    set.valid = false;
}

// Recounts from nothing the bytes of detail pixels still waiting for upload and publishes the sum
// on the slot.
void PageTextureCache::updateHeldBytes() {
    int64_t held = 0;
    for (const auto& [page, e] : entries_)
        if (e.pending.hasTiles()) held += static_cast<int64_t>(e.pixels.size());
    slot_->heldDetailBytes.exchange(held);
}

void PageTextureCache::takeResults(int currentGeneration, double now) {
    std::deque<RenderResult> taken;
    {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        // Swapping the whole queue out keeps the lock short; the GL uploads below run without it.
        taken.swap(slot_->results);
    }
    std::deque<RenderResult> later;
    for (RenderResult& result : taken) {
        // A newer document's results wait for the frame that takes it; older ones are done with.
        if (result.key.generation > currentGeneration) later.push_back(std::move(result));
        if (result.key.generation != currentGeneration) continue;
        // Creates the entry if the page is new, also for a failure, so that the failure count and
        // retry time have a place to live.
        PageTextures& e = entries_[result.key.page];
        e.page = result.key.page;
        if (result.failed) {
            // The textures already held stay in use; only the count and the retry time change.
            e.failures += 1;
            e.tooComplex = result.tooComplex;
            // A render that ran past its limits would only do so again: never retried on a timer.
            e.retryAt = retryFailures_ && !result.tooComplex ? now + retryDelay(e.failures)
                                                             : std::numeric_limits<double>::infinity();
            continue;
        }
        e.failures = 0;
        e.tooComplex = false;
        PageBitmap& bitmap = result.bitmap;
        if (result.key.kind == 0) {
            // A preview without the pixels its size needs is dropped; the old one stays.
            if (bitmap.width <= 0 || bitmap.height <= 0 ||
                bitmap.pixels.size() < size_t(bitmap.width) * size_t(bitmap.height) * 4)
                continue;
            if (e.preview != 0) glDeleteTextures(1, &e.preview);
            e.preview = 0;
            glActiveTexture(GL_TEXTURE0);
            glGenTextures(1, &e.preview);
            glBindTexture(GL_TEXTURE_2D, e.preview);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            resetUnpackWindow();
            GLenum format, type;
            pixelFormat(bitmap.bgra, format, type);
            glTexImage2D(GL_TEXTURE_2D, 0, kPageTextureFormat, bitmap.width, bitmap.height, 0, format, type,
                         bitmap.pixels.data());
            setSampling();
            e.previewKey = result.key;
            e.boundsFound = result.trimFound;
            if (result.trimFound) {
                e.bounds[0] = result.trimX0;
                e.bounds[1] = result.trimY0;
                e.bounds[2] = result.trimX1;
                e.bounds[3] = result.trimY1;
            } else {
                e.bounds[0] = 0.f;
                e.bounds[1] = 0.f;
                e.bounds[2] = 1.f;
                e.bounds[3] = 1.f;
            }
        } else {
            // A newer detail discards one still being uploaded. The current set is left alone and
            // goes on being drawn until the new one is complete.
            releaseTileSet(e.pending, now);
            TileSet& p = e.pending;
            p.key = result.key;
            p.width = std::max(0, result.key.width);
            p.height = std::max(0, result.key.height);
            // Rounds up: a width of kTileSide + 1 needs two columns, a width of 0 none.
            p.columns = (p.width + kTileSide - 1) / kTileSide;
            p.rows = (p.height + kTileSide - 1) / kTileSide;
            // Name 0 marks a tile whose texture does not exist yet; uploadTiles creates or reuses
            // one when it gets there.
            p.tiles.assign(size_t(p.columns) * size_t(p.rows), 0);
            p.valid = false;
            p.nextTile = 0;
            p.rowsDone = 0;
            e.bgra = bitmap.bgra;
            e.pixels = std::move(bitmap.pixels);
            // Starts the grace period of kLeftDetailSeconds, so evictTextures does not drop a
            // detail that arrived for a page not drawn lately.
            e.lastWanted = now;
        }
    }
    if (!later.empty()) {
        std::lock_guard<std::mutex> lock(slot_->mutex);
        // They go in front of what was queued meanwhile, so results keep their order of arrival.
        slot_->results.insert(slot_->results.begin(), std::make_move_iterator(later.begin()),
                              std::make_move_iterator(later.end()));
    }
    updateHeldBytes();
}

// Spends the frame's byte budget page by page. nextTile and rowsDone keep the place inside a
// detail, so one larger than the budget continues in the next frame and is drawn only once whole.
void PageTextureCache::uploadTiles(const std::vector<int>& shownPages, int onScreenCount, double now,
                                   bool resuming, int& maxDetailSide) {
    // Work list: shown pages in order without repeats, then every other page with a pending set.
    std::vector<int> work;
    std::set<int> listed;
    size_t boundary = 0;
    const size_t onScreen = static_cast<size_t>(std::max(0, onScreenCount));
    for (size_t i = 0; i < shownPages.size(); ++i) {
        if (listed.insert(shownPages[i]).second) work.push_back(shownPages[i]);
        // Index in the work list where off-screen pages begin; it can be less than onScreenCount
        // because of repeats. Shown pages 3, 3, 4 with two on screen give the list 3, 4 and
        // boundary 1.
        if (i + 1 == onScreen) boundary = work.size();
    }
    // A count beyond the list makes every listed page an on-screen one; the other pending pages,
    // added next, still come after the boundary.
    if (onScreen > shownPages.size()) boundary = work.size();
    for (const auto& [page, e] : entries_)
        if (e.pending.hasTiles() && !listed.count(page)) work.push_back(page);

    double a = g_uploadRate.load();
    const UploadBudget budget = uploadBudget(a, resuming);
    int64_t d = budget.frame;
    int limit = budget.newTextures;
    int created = 0;

    glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    for (size_t k = 0; k < work.size(); ++k) {
        if (k == boundary) {
            // Pages off screen wait for a frame that made no texture for the screen: a new
            // texture's storage is the dear part of an upload, and one such frame is enough.
            limit = created > 0 ? 0 : 2;
            // The larger budget of a resuming frame is for the screen alone.
            d = std::min(d, budget.normal);
        }
        if (d <= 0) break;

        auto found = entries_.find(work[k]);
        if (found == entries_.end() || !found->second.pending.hasTiles()) continue;
        PageTextures& e = found->second;
        TileSet& p = e.pending;
        const int tileCount = p.columns * p.rows;

        // glTexSubImage2D reads through a bare pointer and cannot know where the buffer ends, so a
        // buffer too short for the set's size is dropped before any read.
        if (e.pixels.size() < size_t(p.width) * size_t(p.height) * 4) {
            releaseTileSet(p, now);
            pictures::returnBuffer(e.pixels);
            continue;
        }

        GLenum format, type;
        pixelFormat(e.bgra, format, type);
        bool allocationFailed = false;
        while (d > 0 && p.nextTile < tileCount) {
            const TileRect r = tileRect(p, p.nextTile);
            GLuint& tile = p.tiles[size_t(p.nextTile)];
            // Begun in an earlier pass or frame; the upload continues at rowsDone.
            if (tile != 0) {
                glBindTexture(GL_TEXTURE_2D, tile);
            } else if (r.pw == kPooledTileSide && r.ph == kPooledTileSide && !pool_.empty() &&
                       now - pool_.front().releasedAt > kPoolReuseSeconds) {
                // Already has storage of this size and its sampling state, so it costs nothing of
                // the limit on new textures. If the front is too fresh, so are all behind it.
                tile = pool_.front().texture;
                pool_.erase(pool_.begin());
                glBindTexture(GL_TEXTURE_2D, tile);
            } else if (created >= limit) {
                // Leaves this page for a later frame, while the pages after it may still have
                // tiles that need no new texture.
                break;
            } else {
                clearGlErrors();
                glGenTextures(1, &tile);
                glBindTexture(GL_TEXTURE_2D, tile);
                // Storage only; the rows follow in the calls below, possibly over several frames.
                glTexImage2D(GL_TEXTURE_2D, 0, kPageTextureFormat, r.pw, r.ph, 0, format, type, nullptr);
                created += 1;
                if (glGetError() != GL_NO_ERROR) {
                    // A texture without storage must never reach the pool.
                    glDeleteTextures(1, &tile);
                    tile = 0;
                    allocationFailed = true;
                    break;
                }
                setSampling();
            }

            const int64_t rowBytes = int64_t(r.pw) * 4;
            // As many whole rows as the budget pays for, but at least one, so there is progress
            // even when less than a row's bytes remain. With 1,000,000 bytes left and rows of
            // 8,200, this pass sends 121 rows; the 7,800 left over still buy one more row, which
            // takes the budget below zero and ends the loop.
            const int n = static_cast<int>(std::clamp<int64_t>(d / rowBytes, 1, r.ph - p.rowsDone));
            // Row length and skips cut the tile out of the full picture in place, with no copy
            // into a tile buffer; rowsDone moves the window down past the rows already sent.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, p.width);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, r.px0);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, r.py0 + p.rowsDone);
            const double start = nowSeconds();
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, p.rowsDone, r.pw, n, format, type, e.pixels.data());
            const double took = nowSeconds() - start;

            const int64_t bytes = int64_t(n) * rowBytes;
            if (took > 0.00001 && bytes > kMinRateSample) {
                // A running average: each sample, held between 200 MB/s and 20 GB/s, weighs one
                // fifth. An estimate of 2 GB/s and a sample of 4 GB/s give 2.4 GB/s.
                a = 0.8 * a + 0.2 * std::clamp(double(bytes) / took, 200000000.0, 20000000000.0);
                g_uploadRate.exchange(a);
            }
            p.rowsDone += n;
            if (p.rowsDone >= r.ph) {
                p.nextTile += 1;
                p.rowsDone = 0;
            }
            d -= bytes;
        }
        resetUnpackWindow();

        if (allocationFailed) {
            // The whole detail is given up, including tiles already filled, and may be asked for
            // again in two seconds, whatever the failure count.
            releaseTileSet(p, now);
            pictures::returnBuffer(e.pixels);
            e.failures += 1;
            e.tooComplex = false;
            e.retryAt = now + 2.0;
            // Lowers the caller's limit so that later requests can be smaller: 16384 becomes 8192,
            // then 4096, then kTileSide.
            maxDetailSide = maxDetailSide > 4097 ? maxDetailSide / 2 : kTileSide;
            continue;
        }

        if (p.nextTile >= tileCount) {
            const TileSet& c = e.current;
            // The same part of the same page on the same paper, perhaps at another size. Swapping
            // it in changes only sharpness, so no new fade starts and one under way runs on.
            const bool same = c.valid && c.key.generation == p.key.generation &&
                              c.key.transparent == p.key.transparent && c.key.cropLeft == p.key.cropLeft &&
                              c.key.cropTop == p.key.cropTop && c.key.cropRight == p.key.cropRight &&
                              c.key.cropBottom == p.key.cropBottom;
            // The old tiles must be released before the move overwrites their names, or the
            // textures would leak.
            releaseTileSet(e.current, now);
            e.current = std::move(p);
            e.current.valid = true;
            // A moved-from set has no dependable contents; a fresh one makes sure the page no
            // longer counts as pending.
            e.pending = TileSet();
            pictures::returnBuffer(e.pixels);
            const bool previewSeen = now - e.lastDrawn < kDrawnRecentlySeconds && e.previewFrames >= kSeenPreviewFrames;
            // Otherwise the start lies in the past, so lookupPageTextures finds the fade already
            // over and the detail appears at once.
            if (!same) e.fadeStart = previewSeen ? now : -10.0;
            e.previewFrames = 0;
        }
    }
}

// Frees in order of least loss until the budget fits: spare textures, details of pages not shown
// with the longest undrawn first, then pages shown ahead. Pages on screen keep their textures even
// if that exceeds the budget. Previews are limited by number, not by bytes.
void PageTextureCache::evictTextures(const std::vector<int>& shownPages, int onScreenCount, int W, int H,
                                     double now, const std::vector<int>& previewOnly) {
    const int64_t budget = textureMemoryBudget(W, H);
    const std::set<int> shown(shownPages.begin(), shownPages.end());
    const size_t onScreen = std::min(shownPages.size(), static_cast<size_t>(std::max(0, onScreenCount)));

    int64_t used = int64_t(pool_.size()) * kPooledTileBytes;
    size_t previews = 0;
    for (const auto& [page, e] : entries_) {
        used += entryBytes(e);
        if (e.preview != 0) previews += 1;
    }

    // The preview stays, so the page can still be drawn. Full-size tiles may move to the pool,
    // which the next call counts and empties first.
    auto dropDetail = [&](PageTextures& e) {
        used -= entryBytes(e);
        releaseTileSet(e.current, now);
        releaseTileSet(e.pending, now);
        pictures::returnBuffer(e.pixels);
    };

    if (used > budget) {
        while (used > budget && !pool_.empty()) {
            // Taken from the back: the front ones have rested longest and are the first that
            // uploadTiles can reuse.
            glDeleteTextures(1, &pool_.back().texture);
            pool_.pop_back();
            used -= kPooledTileBytes;
        }
        std::vector<std::pair<double, int>> offScreen;
        for (const auto& [page, e] : entries_)
            if ((e.current.hasTiles() || e.pending.hasTiles()) && !shown.count(page))
                offScreen.emplace_back(e.lastDrawn, page);
        // Oldest lastDrawn first; equal times fall back to the page number.
        std::sort(offScreen.begin(), offScreen.end());
        for (const auto& [drawn, page] : offScreen) {
            if (used <= budget) break;
            dropDetail(entries_.at(page));
        }
        if (used > budget && onScreen < shownPages.size()) {
            const std::set<int> onScreenPages(shownPages.begin(), shownPages.begin() + onScreen);
            // Runs backwards from the last page asked for ahead to the first: with five shown
            // pages and two on screen, indices 4, 3, 2.
            for (size_t i = shownPages.size(); i-- > onScreen && used > budget;) {
                const int page = shownPages[i];
                auto found = entries_.find(page);
                // A page can be listed both on screen and ahead; its place on screen protects it.
                if (found == entries_.end() || onScreenPages.count(page)) continue;
                dropDetail(found->second);
            }
        }
    }

    // A page neither on screen nor asked for ahead keeps its detail only a moment after it was
    // last drawn (a view left by a transition, a step back and forth); its preview stays.
    std::set<int> detailWanted = shown;
    // Pages wanted only as previews lose their claim to a detail, unless they are also on screen.
    for (int page : previewOnly)
        if (std::find(shownPages.begin(), shownPages.begin() + static_cast<std::ptrdiff_t>(onScreen), page) ==
            shownPages.begin() + static_cast<std::ptrdiff_t>(onScreen))
            detailWanted.erase(page);
    for (auto& [page, e] : entries_) {
        if (detailWanted.count(page)) {
            e.lastWanted = now;
        } else if ((e.current.hasTiles() || e.pending.hasTiles()) &&
                   now - std::max(e.lastDrawn, e.lastWanted) > kLeftDetailSeconds) {
            dropDetail(e);
        }
    }

    if (previews > size_t(kMaxPreviews)) {
        std::vector<std::pair<double, int>> candidates;
        // Shown pages are no candidates, so the number can stay above kMaxPreviews when many are
        // shown.
        for (const auto& [page, e] : entries_)
            if (e.preview != 0 && !shown.count(page)) candidates.emplace_back(e.lastDrawn, page);
        std::sort(candidates.begin(), candidates.end());
        for (const auto& [drawn, page] : candidates) {
            if (previews <= size_t(kMaxPreviews)) break;
            PageTextures& e = entries_.at(page);
            glDeleteTextures(1, &e.preview);
            e.preview = 0;
            previews -= 1;
        }
    }

    for (auto it = entries_.begin(); it != entries_.end();) {
        const PageTextures& e = it->second;
        // An entry without textures is kept while its retry time lies ahead. Erasing it would
        // forget the failure, and a page with an infinite retry time would look new again.
        if (e.preview == 0 && !e.current.hasTiles() && !e.pending.hasTiles() && e.retryAt < now &&
            !shown.count(it->first))
            it = entries_.erase(it);
        else
            ++it;
    }
}

// Gives the detail with its fade where it can be used, else the preview as fallback, else nothing.
// The detail is a pointer into the cache's entry, so it must not be kept past a call that changes
// or removes that entry.
std::optional<DrawTextures> PageTextureCache::lookupPageTextures(int page, const PagePlacement& placement,
                                                                 double now, bool transparentPaper,
                                                                 int currentGeneration) {
    auto found = entries_.find(page);
    if (found == entries_.end()) return std::nullopt;
    PageTextures& e = found->second;
    // Set even when nothing is returned below: being asked for is what eviction takes as drawn.
    e.lastDrawn = now;

    DrawTextures out;
    out.preview = e.preview;
    const RenderRequest& k = e.current.key;
    // A detail covers a part of the page: drawn wherever it reaches into the placement's crop,
    // the preview showing around it.
    const bool reachesIn = k.cropLeft < placement.cropRight - kCropTolerance &&
                           k.cropRight > placement.cropLeft + kCropTolerance &&
                           k.cropTop < placement.cropBottom - kCropTolerance &&
                           k.cropBottom > placement.cropTop + kCropTolerance;
    if (e.current.valid && k.transparent == transparentPaper && k.generation == currentGeneration) {
        // Without a preview the detail is returned even if it misses the crop, as there is nothing
        // else to draw.
        if (out.preview == 0 || reachesIn) {
            out.detail = &e.current;
            out.detailCrop[0] = k.cropLeft;
            out.detailCrop[1] = k.cropTop;
            out.detailCrop[2] = k.cropRight;
            out.detailCrop[3] = k.cropBottom;
            if (out.preview != 0) {
                // Falls from 1 to 0 over kDetailFadeSeconds: a quarter of the way in, t is 0.25
                // and the fade 0.75. The upper limit covers a start later than now.
                const double t = (now - e.fadeStart) / PageTextureCache::kDetailFadeSeconds;
                out.fade = t < 1.0 ? static_cast<float>(std::min(1.0, 1.0 - t)) : 0.f;
            }
        } else {
            out.fallback = out.preview;
            notePreviewFrame(e, now);
        }
        return out;
    }
    // A detail for another paper or generation is passed over, but the preview is taken without
    // either test.
    if (out.preview == 0) return std::nullopt;
    out.fallback = out.preview;
    notePreviewFrame(e, now);
    return out;
}

// Unlike lookupPageTextures, this leaves lastDrawn and the preview frame count alone.
const PageTextures* PageTextureCache::findPageTextures(int page) const {
    auto found = entries_.find(page);
    return found == entries_.end() ? nullptr : &found->second;
}

// A page that cannot be shown counts too, since its card can be drawn in its place. Pending tiles
// do not count.
bool PageTextureCache::showable(int page) const {
    const PageTextures* e = findPageTextures(page);
    return e && (e->preview != 0 || (e->current.valid && e->current.hasTiles()) || cannotShow(*e));
}

// The entry itself stays in the map; callers erase it or clear the map. Needs the GL context
// current, like everything that deletes textures here.
void PageTextureCache::releasePageTextures(PageTextures& entry) {
    const double now = nowSeconds();
    if (entry.preview != 0) glDeleteTextures(1, &entry.preview);
    entry.preview = 0;
    releaseTileSet(entry.current, now);
    releaseTileSet(entry.pending, now);
    pictures::returnBuffer(entry.pixels);
}

// Full-size tiles go to the pool, where they remain for the next pages; releaseAll empties that as
// well.
void PageTextureCache::releaseAllPageTextures() {
    for (auto& [page, e] : entries_) releasePageTextures(e);
    entries_.clear();
    slot_->heldDetailBytes.store(0);
}

void PageTextureCache::releasePagesExcept(const std::vector<int>& keep) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
            ++it;
            continue;
        }
        releasePageTextures(it->second);
        it = entries_.erase(it);
    }
    updateHeldBytes();
}

void PageTextureCache::releaseAll() {
    // Must come before the pool is emptied, because releasing the pages puts tiles into it.
    releaseAllPageTextures();
    for (const PoolEntry& spare : pool_) glDeleteTextures(1, &spare.texture);
    pool_.clear();
}

// Carries textures over to a new document state without rendering again. newPageOf is indexed by
// old page; a negative or absent target releases the page. With 1, -1, 0, page 0 becomes 1, page 1
// is released and page 2 becomes 0. If two old pages share a target, the lower one wins, since the
// map runs in ascending order.
void PageTextureCache::rekeyPages(const std::vector<int>& newPageOf, int newGeneration) {
    std::map<int, PageTextures> moved;
    for (auto& [page, e] : entries_) {
        const int to = page >= 0 && size_t(page) < newPageOf.size() ? newPageOf[size_t(page)] : -1;
        if (to < 0 || moved.count(to)) {
            releasePageTextures(e);
            continue;
        }
        e.page = to;
        // The changed document may render within the limits, so the page gets another try at once.
        if (e.tooComplex && retryFailures_) e.retryAt = 0.0;
        rekeyRequest(e.previewKey, to, newGeneration);
        rekeyRequest(e.current.key, to, newGeneration);
        // Current and pending move to the new generation together, so an upload under way
        // continues and the promotion test can still match the two.
        rekeyRequest(e.pending.key, to, newGeneration);
        moved.emplace(to, std::move(e));
    }
    // Built in a second map because old and new numbers overlap: renumbering in place could
    // overwrite a page not yet moved.
    entries_ = std::move(moved);
    updateHeldBytes();
}

}  // namespace quirra
