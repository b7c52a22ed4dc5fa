// Picture files read at the size they are drawn at: probing a file's format, size and EXIF
// orientation, decoding a region of it already reduced, turning it upright and resampling it.
//
// Every decoder streams: it hands its rows to a box reducer as they come, so memory follows
// the reduced size, not the stored one. JPEG goes through libjpeg-turbo (scaled in the DCT
// domain), PNG through libpng, WebP through libwebp's incremental decoder; GIF, BMP, TGA and PSD
// through stb_image. The decoder is chosen by the file's leading bytes, never by its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace quirra::pictures {

enum class Format { Unknown, Jpeg, Png, Webp, Gif, Bmp, Tga, Psd };

// The format whose signature the first bytes carry. TGA has none: anything unknown is left to
// the TGA reader to accept or refuse, so Unknown is never returned for a non-empty head.
Format sniffFormat(const uint8_t* head, size_t size);

// Asked between slices of work; true abandons the decode. May be empty.
using Cancel = std::function<bool()>;

// The bytes of one open picture file. A decode source holds files up to kMemoryBytes in memory
// (read once, so the file can be closed or replaced at once); larger files and probes read
// from the file as they go. Does not own the FILE.
class Source {
public:
    static constexpr uint64_t kMemoryBytes = uint64_t{64} << 20;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source();

    // Reads the file from its start; size is the file's size as listed (a file that
    // turns out shorter reads as cut short). A decode source of at most kMemoryBytes reads the
    // file whole at once, in slices with the cancel check asked between them. False when that
    // read fails or is cancelled.
    bool open(FILE* file, uint64_t size, bool forDecode, const std::function<bool()>& cancel = {});
    // Bytes held in memory: the source reads from them alone. Does not copy them.
    void openMemory(const uint8_t* data, size_t size);
    // Up to n next bytes; fewer only at the end or on a read error.
    size_t read(void* out, size_t n);
    // Moves n bytes on; false when the file ends first.
    bool skip(uint64_t n);
    // Back to the first byte (the file's start); false when the file cannot seek.
    bool rewind();
    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }
    // The whole file when it is held in memory, else null.
    const uint8_t* memory() const { return memory_; }
    // Bytes fetched from the file so far.
    uint64_t bytesRead() const { return bytesRead_; }

private:
    FILE* file_ = nullptr;
    const uint8_t* memory_ = nullptr;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    uint64_t bytesRead_ = 0;
    // The bytes held: a kept buffer when one fits (see pixel_buffers.h), else memory of its own
    // that is not cleared first (its pages are touched by the read, between cancel checks).
    std::vector<uint8_t> held_;
    std::unique_ptr<uint8_t[]> own_;
};

// What a probe reads without decoding: the stored size (before orientation), the EXIF
// orientation (1 when absent; read for JPEG only), and the memory its reader must hold for the
// whole picture whatever size it is drawn at (a multi-scan JPEG's coefficients, stb_image's
// decoded picture, a lossless WebP's pixels; 0 for a reader that streams).
struct Info {
    Format format = Format::Unknown;
    int width = 0;
    int height = 0;
    int orientation = 1;
    int64_t wholeBytes = 0;
};

// Reads the header; false when the file is not a picture this build reads or gives no size.
bool probe(Source& source, Info& info);

// Stored rows wider than this are refused: a row buffer follows the stored width, not the
// reduced one.
constexpr int kMaxRowPixels = 65536;
// The most a reader may hold for the whole picture (Info::wholeBytes) besides its reduced output.
constexpr int64_t kMaxWholeBytes = int64_t{256} << 20;
// Scans a multi-scan JPEG may have: a camera's or an editor's progressive file has about ten;
// each scan costs a pass over the whole picture.
constexpr int kMaxJpegScans = 1000;

// Whether a probed picture can be decoded within the bounds above and maxPixels (stored width x
// height), before any of it is decoded.
bool decodable(const Info& info, int64_t maxPixels);

// A pixel rectangle, end exclusive.
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool contains(const Rect& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
};

// A decoded region of a picture at a reduced size: width x height pixels, R, G, B, A with
// straight alpha, rows top to bottom. Pixel (i, j) stands for the full-size pixels from
// (x0 + i x scaleX, y0 + j x scaleY) over scaleX x scaleY of them (the last column and row may
// reach past the picture's edge by less than a pixel of their own). Rows a cut-short file never
// delivered are transparent.
struct Reduced {
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    double x0 = 0.0, y0 = 0.0;
    double scaleX = 1.0, scaleY = 1.0;
    bool partial = false;
    // Bytes the reader held besides these pixels while decoding them (the whole-picture buffers
    // of Info::wholeBytes, an interlaced PNG's sums).
    int64_t workBytes = 0;

    size_t bytes() const { return pixels.size(); }
    double x1() const { return x0 + width * scaleX; }
    double y1() const { return y0 + height * scaleY; }
    // True when the full-size rectangle lies within what these pixels cover (to within a
    // hundredth of a full-size pixel).
    bool covers(double rx0, double ry0, double rx1, double ry1) const;
};

// What to decode: a region of the full-size picture (in the orientation the caller works in),
// and the most full-size pixels per decoded pixel the caller can use along each axis: the
// decode keeps at least that much detail and reduces no further than half of it, so that the
// resampler afterwards has at most about twice its output to read.
struct DecodeAsk {
    Rect region;
    double reduceX = 1.0;
    double reduceY = 1.0;
    int64_t maxPixels = 0;  // stored width x height above this is refused before decoding
};

// Decodes the region of an upright picture: the ask is in upright coordinates, the file is
// read in its stored orientation and the (already reduced) result turned upright. False on a
// failure, a refusal or a cancel; the out picture is then not to be used.
bool decodeUpright(Source& source, const Info& info, const DecodeAsk& ask, const Cancel& cancel, Reduced& out);

// Resamples the full-size rectangle (x0, y0)-(x1, y1) (fractions of pixels allowed) of a decoded
// picture into out (width x height x 4, rows of width x 4 bytes): sRGB-correct, alpha-weighted,
// clamped edges, the resampler's default filter. Runs in bands and asks the cancel check
// between them. False on cancel or failure.
bool resample(const Reduced& picture, double x0, double y0, double x1, double y1, uint8_t* out, int width,
              int height, const Cancel& cancel);

// EXIF orientation (1..8) of a JPEG whose first bytes are given; 1 when there is none or it
// cannot be read. Looks only at the first IFD of the first Exif APP1 segment.
int exifOrientation(const uint8_t* data, size_t size);
// The same from the payload of an APP1 segment (the bytes after its length field).
int exifOrientationOfApp1(const uint8_t* payload, size_t size);

// Turns pixels (4 bytes each, w x h) upright for an EXIF orientation; 5 to 8 swap the width and
// height. Any value outside 2..8 leaves them as they are.
void orientPixels(std::vector<uint8_t>& pixels, int& width, int& height, int orientation);

// The stored-orientation rectangle that an upright rectangle of a picture stored as w x h shows.
Rect storedRect(const Rect& upright, int orientation, int storedWidth, int storedHeight);

}  // namespace quirra::pictures
