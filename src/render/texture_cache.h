// Page texture cache: finished renders become GL textures on the render thread. One preview
// texture per page, and details held as grids of 2048-pixel tiles (each with a one-pixel
// border of its neighbours) uploaded within a byte budget per frame.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "doc/render_request.h"
#include "play/layout.h"
#include "render/gl.h"

namespace quirra {

struct WorkerSlot;  // doc/worker.h: the results arrive through it

// Page textures (previews and detail tiles) ask for four 8-bit channels without naming their
// order (unsized RGBA), so the driver may keep texels in the order of their uploads. Mesa keeps
// RGBA8 as R, G, B, A and swaps every texel of a BGRA upload, about six times the cost of the
// plain copy into a texture of the upload's order (3 ms against 0.5 ms for 2048 x 1152 on
// llvmpipe).
constexpr GLint kPageTextureFormat = GL_RGBA;

constexpr int kTileSide = 2048;
constexpr int kPooledTileSide = kTileSide + 2;
constexpr size_t kPoolCapacity = 12;
constexpr int kMaxPreviews = 240;

// One detail picture held as tiles.
struct TileSet {
    RenderRequest key;  // the request it answers; its crop is the page region it covers
    int width = 0, height = 0;
    int columns = 0, rows = 0;
    std::vector<GLuint> tiles;  // columns x rows, row by row; 0 = not created yet
    bool valid = false;
    int nextTile = 0;
    int rowsDone = 0;

    bool hasTiles() const { return !tiles.empty(); }
};

// Tile i's own area (x0..x1, y0..y1) and its texture's area with the shared border.
struct TileRect {
    int x0, y0, x1, y1;
    int px0, py0, pw, ph;
};
TileRect tileRect(const TileSet& set, int i);

struct PageTextures {
    int page = 0;
    GLuint preview = 0;
    RenderRequest previewKey{};
    bool boundsFound = false;
    float bounds[4] = {0.f, 0.f, 1.f, 1.f};
    TileSet current;
    TileSet pending;
    bool bgra = false;
    std::vector<uint8_t> pixels;  // the pending detail's pixels until fully uploaded
    double fadeStart = 0.0;
    double lastDrawn = 0.0;
    double lastWanted = 0.0;  // clock time a detail last arrived or the page was last asked for
    int previewFrames = 0;  // frames drawn from the preview alone since the last detail came
    double previewFrameTime = -1.0;
    double retryAt = 0.0;
    int failures = 0;
    // The last failure was a render abandoned for running past its limits (or one that ended
    // its helper): the page is too complex to show, and it is not asked for again until its
    // document is opened again.
    bool tooComplex = false;
};

// The page's last render failed and it has nothing else to draw: it is drawn as a card saying so.
inline bool cannotShow(const PageTextures& e) {
    return e.failures > 0 && e.preview == 0 && !(e.current.valid && e.current.hasTiles());
}

// What a page is drawn from this frame.
struct DrawTextures {
    GLuint preview = 0;
    const TileSet* detail = nullptr;
    GLuint fallback = 0;
    float detailCrop[4] = {0.f, 0.f, 1.f, 1.f};
    float fade = 0.f;
};

// Process-wide estimate of texture upload speed, bytes per second.
constexpr double kInitialUploadRate = 4000000000.0;
double uploadRateEstimate();
void setUploadRateEstimate(double bytesPerSecond);

// A frame's upload allowance at a rate estimate: the normal budget (what pages past the on-screen
// ones may use), the frame's own (larger on a frame after a pause) and its new-texture limit.
struct UploadBudget {
    int64_t normal = 0;
    int64_t frame = 0;
    int newTextures = 0;
};
UploadBudget uploadBudget(double rate, bool resuming);

// Texture bytes an instance may hold for an output of W x H.
int64_t textureMemoryBudget(int W, int H);

// Seconds before a page is asked for again after this many failed renders in a row.
double retryDelay(int failures);

class PageTextureCache {
public:
    // A new detail of a page drawn a moment ago fades in over its preview for this long.
    static constexpr double kDetailFadeSeconds = 0.2;

    explicit PageTextureCache(std::shared_ptr<WorkerSlot> slot) : slot_(std::move(slot)) {}
    // Whether a page whose render failed is asked for again after a while (a PDF page may draw
    // the next time) or only once its file has changed, when its entry goes with the old
    // version (a picture file reads the same every time).
    void setRetryFailures(bool retry) { retryFailures_ = retry; }

    // Once per frame: the worker's results become textures (details wait as pixels).
    void takeResults(int currentGeneration, double now);
    // Spends the frame's upload budget on pending details, visible pages first; pages off screen
    // get new textures only in a frame that made none for the screen. Lowers maxDetailSide after
    // a failed texture allocation.
    void uploadTiles(const std::vector<int>& shownPages, int onScreenCount, double now, bool resuming,
                     int& maxDetailSide);
    // Keeps texture memory within 20 bytes per output pixel (192 MiB .. 1.5 GiB), and the details
    // of pages not in shownPages, or shown ahead from their previews alone (previewOnly, unless
    // on screen), for a second after they were last drawn or wanted.
    void evictTextures(const std::vector<int>& shownPages, int onScreenCount, int W, int H, double now,
                       const std::vector<int>& previewOnly = {});
    // For drawing: records the page as drawn now.
    std::optional<DrawTextures> lookupPageTextures(int page, const PagePlacement& placement, double now,
                                                   bool transparentPaper, int currentGeneration);
    // Without side effects.
    const PageTextures* findPageTextures(int page) const;
    // The page has a preview or a complete detail to draw, or cannot be shown (a card says so).
    bool showable(int page) const;

    void releasePageTextures(PageTextures& entry);
    void releaseAllPageTextures();
    // Releases every page's textures and pixels but those of the pages listed.
    void releasePagesExcept(const std::vector<int>& keep);
    // Everything, the pool included (the GL context is going away).
    void releaseAll();
    // A re-read folder, or a document opened again into the same pages: entries move to their
    // pages' new indices (newPageOf gives -1 for a page that left); keys take the new
    // generation. A page that was too complex may be tried again in the new document.
    void rekeyPages(const std::vector<int>& newPageOf, int newGeneration);

    size_t poolSize() const { return pool_.size(); }
    const std::map<int, PageTextures>& entries() const { return entries_; }

private:
    struct PoolEntry {
        GLuint texture;
        double releasedAt;
    };
    void releaseTileSet(TileSet& set, double now);
    void updateHeldBytes();

    std::shared_ptr<WorkerSlot> slot_;
    std::map<int, PageTextures> entries_;
    std::vector<PoolEntry> pool_;  // oldest first
    bool retryFailures_ = true;
};

}  // namespace quirra
