// What the picture readers share inside this folder: the box reducer every decoder streams its
// rows into, and one pair of calls per library.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures/picture.h"
#include "pictures/pixel_buffers.h"

namespace quirra::pictures {

// A region of a picture in its stored orientation, and how far the caller lets it be reduced
// (full-size pixels per decoded pixel, along the stored axes).
struct StoredAsk {
    Rect region;
    double reduceX = 1.0;
    double reduceY = 1.0;
};

// The whole box factor that leaves at least twice the detail asked for: reducing by it keeps
// between two and four decoded pixels for every output pixel (one when less is asked).
int boxFactor(double reduce);

// Work between two cancel checks, in pixels.
constexpr int64_t kSlicePixels = int64_t{1} << 21;

// Reduces rows of R, G, B, A pixels by boxes of bx x by as they arrive, averaging colour in
// linear light weighted by alpha, into a Reduced picture of ceil(w / bx) x ceil(h / by) pixels.
// With boxes of 1 x 1 the rows are written straight into the picture: nothing is copied.
class BoxReducer {
public:
    // False when the picture's memory cannot be had. Sets the picture's size and scale (its
    // origin stays the caller's).
    bool start(int width, int height, int bx, int by, Reduced& out);
    // Where the next row goes: width x 4 bytes.
    uint8_t* row();
    // The row at row() is written; missing rows (a cut-short file) pass false and stay clear.
    void commit(bool present = true);
    // At the last row: a band cut short by the picture's end is averaged over the rows it has.
    void finish();
    // After a decode that stopped early: the rows never delivered count as clear, and the
    // picture is marked partial when there were any.
    void finishMissing(Reduced& out);
    int rowsTaken() const { return rows_; }
    int width() const { return width_; }

private:
    void flush();

    Reduced* out_ = nullptr;
    int width_ = 0, height_ = 0, bx_ = 1, by_ = 1;
    int outWidth_ = 0;
    int rows_ = 0;        // input rows taken
    int bandRows_ = 0;    // input rows in the band being summed
    std::vector<uint8_t> row_;
    std::vector<uint64_t> sums_;  // per output pixel: R x A, G x A, B x A in linear light, A
};

// The same boxes for pixels that arrive in any order (an interlaced PNG's passes): each output
// pixel's sums are held until the last pixel has come, then averaged exactly as BoxReducer
// averages a band. With boxes of 1 x 1 the pixels are written straight into the picture.
class BoxGrid {
public:
    // False when the picture's memory cannot be had, or the sums would take more than maxBytes.
    bool start(int width, int height, int bx, int by, int64_t maxBytes, Reduced& out);
    // count pixels of row y (from the region's top): columns x, x + step, x + 2 step, ...
    void add(int y, int x, int step, const uint8_t* pixels, int count);
    // Every pixel has come: the picture is made and the sums let go.
    void finish();
    // Bytes of the sums.
    int64_t bytes() const;

private:
    template <typename Sum>
    void addTo(std::vector<Sum>& sums, int y, int x, int step, const uint8_t* pixels, int count);
    template <typename Sum>
    void finishFrom(std::vector<Sum>& sums);

    Reduced* out_ = nullptr;
    int width_ = 0, height_ = 0, bx_ = 1, by_ = 1;
    std::vector<uint32_t> small_;  // boxes of up to 257 pixels: their sums fit in 32 bits
    std::vector<uint64_t> large_;
};

bool probeJpeg(Source& source, Info& info);
bool decodeJpeg(Source& source, const StoredAsk& ask, const Cancel& cancel, Reduced& out);
bool probePng(Source& source, Info& info);
bool decodePng(Source& source, const StoredAsk& ask, int64_t maxPixels, const Cancel& cancel, Reduced& out);
bool probeWebp(Source& source, Info& info);
bool decodeWebp(Source& source, const StoredAsk& ask, const Cancel& cancel, Reduced& out);
// GIF (first frame), BMP, TGA and PSD.
bool probeStb(Source& source, Info& info);
bool decodeStb(Source& source, Format format, const StoredAsk& ask, int64_t maxPixels, const Cancel& cancel,
               Reduced& out);
// Bytes stb_image holds for a whole picture of one of its formats at its most.
int64_t stbWholeBytes(Format format, int width, int height);

}  // namespace quirra::pictures
