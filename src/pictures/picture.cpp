/*
 * Turns an open picture file into pixels the right way up, leaving the parsing of each format to
 * its own decoder. A source is opened first and serves bytes from memory or from the file through
 * the same calls, sharing one position. Probing sniffs the leading bytes, rewinds and fills in
 * size and orientation; decoding then needs that info to choose a decoder and to map the region
 * asked for into stored coordinates. The decoder returns reduced pixels, which are turned upright
 * last, together with their origin and scales. The orientation helpers keep two sizes apart: the
 * full-size stored one for rectangles and the decoded one for pixel copies.
 */
#include "pictures/picture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "doc/progress.h"
#include "pictures/decoders.h"

namespace quirra::pictures {

// ---- bytes ------------------------------------------------------------------------------------

Source::~Source() { returnBuffer(held_); }

// Ends in one of two states that the other methods tell apart by memory_: set, with file_ null,
// when the whole file was read here; null, with file_ kept, when reads go to the file. In the
// second state the FILE must stay open as long as the source is used.
bool Source::open(FILE* file, uint64_t size, bool forDecode, const std::function<bool()>& cancel) {
    file_ = file;
    memory_ = nullptr;
    returnBuffer(held_);
    own_.reset();
    size_ = size;
    position_ = bytesRead_ = 0;
    if (file == nullptr || std::fseek(file, 0, SEEK_SET) != 0) return false;
    if (forDecode && size <= kMemoryBytes) {
        const size_t bytes = static_cast<size_t>(size);
        held_ = takeKeptBuffer(bytes);
        uint8_t* into = held_.data();
        if (held_.empty()) {
            own_.reset(new (std::nothrow) uint8_t[std::max<size_t>(bytes, 1)]);
            // Running out of memory is no failure: file_ is still set and nothing has been read,
            // so the source works as one for a large file does.
            if (!own_) return true;  // read as it goes instead
            into = own_.get();
        }
        // A slow drive or share holds the worker no longer than a slice between two checks.
        constexpr size_t kSlice = size_t{4} << 20;
        size_t got = 0;
        // A 10 MiB file is read as 4, 4 and 2 MiB, with the cancel check asked after the first two
        // slices; once the last byte is in, a cancel no longer discards it.
        while (got < bytes) {
            const size_t want = std::min(kSlice, bytes - got);
            const size_t n = std::fread(into + got, 1, want, file);
            got += n;
            noteProgress();
            // A short read ends the loop but not the open: the bytes that came are kept and become
            // the source's size.
            if (n < want) break;
            if (got < bytes && cancel && cancel()) {
                returnBuffer(held_);
                own_.reset();
                return false;
            }
        }
        bytesRead_ = got;
        // The count really read replaces the listed size, so that memory reads and skips stop at
        // the last byte filled in.
        size_ = got;
        memory_ = into;
        file_ = nullptr;
    }
    return true;
}

// The caller's bytes must outlive their use here. bytesRead_ stays 0, since nothing comes from a
// file.
void Source::openMemory(const uint8_t* data, size_t size) {
    file_ = nullptr;
    returnBuffer(held_);
    own_.reset();
    memory_ = data;
    size_ = size;
    position_ = bytesRead_ = 0;
}

size_t Source::read(void* out, size_t n) {
    if (n == 0) return 0;
    if (memory_ != nullptr || file_ == nullptr) {
        const uint64_t left = position_ < size_ ? size_ - position_ : 0;
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, left));
        if (k > 0) std::memcpy(out, memory_ + position_, k);
        position_ += k;
        return k;
    }
    // The listed size plays no part here: the file itself decides where the data ends, and a short
    // count reports it.
    const size_t got = std::fread(out, 1, n, file_);
    position_ += got;
    bytesRead_ += got;
    return got;
}

bool Source::skip(uint64_t n) {
    if (memory_ != nullptr || file_ == nullptr) {
        // Compared with what is left, not as position plus n, which could wrap for a huge n. A
        // skip too far parks at the end, so the next read gives 0.
        if (n > size_ - std::min(size_, position_)) {
            position_ = size_;
            return false;
        }
        position_ += n;
        return true;
    }
    // Seeking past a file's end can succeed and would hide that the data ran out, so only a skip
    // within the listed size seeks. The rest is read and thrown away, which finds the real end; so
    // is a distance too large for a long, or one on a file that cannot seek.
    if (n <= static_cast<uint64_t>(LONG_MAX) && position_ + n <= size_ &&
        std::fseek(file_, static_cast<long>(n), SEEK_CUR) == 0) {
        position_ += n;
        return true;
    }
    uint8_t scratch[4096];
    while (n > 0) {
        const size_t k = read(scratch, static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch)));
        if (k == 0) return false;
        n -= k;
    }
    return true;
}

// bytesRead_ is left alone: it counts what was fetched, including bytes fetched twice.
bool Source::rewind() {
    if (memory_ == nullptr && file_ != nullptr && std::fseek(file_, 0, SEEK_SET) != 0) return false;
    position_ = 0;
    return true;
}

// ---- formats ----------------------------------------------------------------------------------

Format sniffFormat(const uint8_t* h, size_t n) {
    // The length test comes first in each line, so a short head is never read past its end.
    if (h == nullptr || n == 0) return Format::Unknown;
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return Format::Jpeg;
    if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
    if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) return Format::Webp;
    if (n >= 6 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) return Format::Gif;
    if (n >= 2 && h[0] == 'B' && h[1] == 'M') return Format::Bmp;
    if (n >= 4 && std::memcmp(h, "8BPS", 4) == 0) return Format::Psd;
    return Format::Tga;
}

// The head is consumed by sniffing, so the rewind has to come before the format's own probe, which
// starts at byte 0. On failure after sniffing, info is back at its defaults, not half filled.
bool probe(Source& source, Info& info) {
    info = Info();
    uint8_t head[16];
    const size_t got = source.read(head, sizeof head);
    const Format format = sniffFormat(head, got);
    if (format == Format::Unknown) return false;
    if (!source.rewind()) return false;
    bool ok = false;
    switch (format) {
        case Format::Jpeg: ok = probeJpeg(source, info); break;
        case Format::Png: ok = probePng(source, info); break;
        case Format::Webp: ok = probeWebp(source, info); break;
        default: ok = probeStb(source, info); break;
    }
    if (!ok || info.width < 1 || info.height < 1) {
        info = Info();
        return false;
    }
    // Set here whatever the probe left, so that decodeUpright turns nothing but JPEGs.
    if (format != Format::Jpeg) info.orientation = 1;
    if (info.format == Format::Unknown) info.format = format;
    return true;
}

bool decodable(const Info& info, int64_t maxPixels) {
    // The product is taken in 64 bits: 65536 x 40000 is already more than an int holds. Height has
    // no limit of its own beyond maxPixels.
    return info.width >= 1 && info.height >= 1 && info.width <= kMaxRowPixels &&
           int64_t{info.width} * info.height <= maxPixels && info.wholeBytes <= kMaxWholeBytes;
}

// ---- orientation ------------------------------------------------------------------------------

namespace {

// The full-size rectangle an oriented picture shows of a stored w x h one, or the reverse: for
// mirrors and half turns the mapping is its own inverse; for the transposing ones the inverse
// is the mapping of the opposite turn.
struct RectD {
    double x0, y0, x1, y1;
};

// W and H are the stored size in both directions. A mirrored axis swaps its two ends, which keeps
// x0 below x1. With 400 x 300 stored and orientation 6, upright (10, 20)-(50, 80) gives x from 20
// to 80 and y from 300 - 50 = 250 to 300 - 10 = 290.
RectD toStored(const RectD& u, int o, double W, double H) {
    switch (o) {
        case 2: return {W - u.x1, u.y0, W - u.x0, u.y1};
        case 3: return {W - u.x1, H - u.y1, W - u.x0, H - u.y0};
        case 4: return {u.x0, H - u.y1, u.x1, H - u.y0};
        case 5: return {u.y0, u.x0, u.y1, u.x1};
        case 6: return {u.y0, H - u.x1, u.y1, H - u.x0};
        case 7: return {W - u.y1, H - u.x1, W - u.y0, H - u.x0};
        case 8: return {W - u.y1, u.x0, W - u.y0, u.x1};
        default: return u;
    }
}

// Orientation 7 needs its own case although it is a plain reflection: going back, stored y is
// taken from H and stored x from W, the other way round from toStored. For 6, the stored (20,
// 250)-(80, 290) of a 400 x 300 picture comes back as (10, 20)-(50, 80).
RectD toUpright(const RectD& s, int o, double W, double H) {
    switch (o) {
        case 6: return {H - s.y1, s.x0, H - s.y0, s.x1};
        case 7: return {H - s.y1, W - s.x1, H - s.y0, W - s.x0};
        case 8: return {s.y0, W - s.x1, s.y1, W - s.x0};
        default: return toStored(s, o, W, H);  // 1 to 5 are their own inverse
    }
}

// Decoded pixel feeding upright pixel (x, y) of an orientation, for a decoded w x h picture.
inline size_t sourceIndex(int orientation, int x, int y, int w, int h) {
    // The result is a byte offset. For orientation 6 and a decoded 3 x 2 picture, upright (0, 0)
    // takes sx = 0 and sy = 2 - 1 - 0 = 1, the bottom left pixel, at (1 x 3 + 0) x 4 = 12.
    int sx = x, sy = y;
    switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
    }
    return (static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * 4;
}

// Both buffers hold w x h x 4 bytes and must not overlap: pixels are scattered over the picture,
// so turning in place would read ones already overwritten.
void orientInto(const uint8_t* src, int w, int h, int orientation, uint8_t* dst) {
    const bool swap = orientation >= 5 && orientation <= 8;
    const int ow = swap ? h : w, oh = swap ? w : h;
    for (int y = 0; y < oh; ++y) {
        uint8_t* row = dst + static_cast<size_t>(y) * ow * 4;
        for (int x = 0; x < ow; ++x)
            std::memcpy(row + static_cast<size_t>(x) * 4, src + sourceIndex(orientation, x, y, w, h), 4);
    }
}

// Reads an unsigned value of n bytes at off within [0, size); false when it does not fit.
bool readUnsigned(const uint8_t* data, size_t size, size_t off, int n, bool littleEndian, uint32_t& out) {
    // Subtracting after the first test cannot wrap, so an offset taken from the file may have any
    // value.
    if (off > size || size - off < static_cast<size_t>(n)) return false;
    out = 0;
    for (int i = 0; i < n; ++i) {
        // Bytes are taken from the most significant down: 12 01 (hex) in little-endian order is
        // read as 01, then 12, giving 0x0112 = 274.
        const uint32_t byte = data[off + (littleEndian ? n - 1 - i : i)];
        out = (out << 8) | byte;
    }
    return true;
}

}  // namespace

// Needs a second buffer of the same size while it runs; width and height change only after the
// pixels have been turned with the old ones.
void orientPixels(std::vector<uint8_t>& pixels, int& width, int& height, int orientation) {
    if (orientation < 2 || orientation > 8 || width < 1 || height < 1) return;
    std::vector<uint8_t> out(pixels.size());
    orientInto(pixels.data(), width, height, orientation, out.data());
    pixels.swap(out);
    if (orientation >= 5) std::swap(width, height);
}

Rect storedRect(const Rect& u, int orientation, int storedWidth, int storedHeight) {
    const RectD s = toStored({double(u.x0), double(u.y0), double(u.x1), double(u.y1)}, orientation, storedWidth,
                             storedHeight);
    // The casts lose nothing: a double holds every int exactly, and the mapping only subtracts and
    // swaps whole numbers.
    return {static_cast<int>(s.x0), static_cast<int>(s.y0), static_cast<int>(s.x1), static_cast<int>(s.y1)};
}

// ---- EXIF -------------------------------------------------------------------------------------

int exifOrientationOfApp1(const uint8_t* segment, size_t segmentSize) {
    // 14 bytes are the 6 of the identifier and the 8 of the TIFF header, which the byte order and
    // IFD offset below are read from.
    if (segment == nullptr || segmentSize < 14 || std::memcmp(segment, "Exif\0\0", 6) != 0) return 1;
    const uint8_t* tiff = segment + 6;
    const size_t tiffSize = segmentSize - 6;
    bool le;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        le = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        le = false;
    else
        return 1;
    uint32_t ifd = 0, count = 0;
    // Offsets count from the TIFF header, not from the segment. The second read depends on the
    // first having filled in ifd, and it also rejects an offset beyond the data.
    if (!readUnsigned(tiff, tiffSize, 4, 4, le, ifd) || !readUnsigned(tiff, tiffSize, ifd, 2, le, count)) return 1;
    // The cap is the one probeApp1 uses when it collects the entries, so both look equally far.
    // Data ending early gives 1 at the first entry that does not fit.
    for (uint32_t k = 0; k < std::min<uint32_t>(count, 512); ++k) {
        // An entry takes 12 bytes after the 2-byte count: with the IFD at 8, entry 1 starts at 8 +
        // 2 + 12 = 22 and its value at 30. The first entry with the orientation tag decides, even
        // when its value is out of range.
        const size_t entry = size_t(ifd) + 2 + size_t(12) * k;
        uint32_t tag = 0, value = 0;
        if (!readUnsigned(tiff, tiffSize, entry, 2, le, tag)) return 1;
        if (tag != 274) continue;
        if (!readUnsigned(tiff, tiffSize, entry + 8, 2, le, value)) return 1;
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

int exifOrientation(const uint8_t* d, size_t n) {
    if (d == nullptr || n <= 5 || d[0] != 0xFF || d[1] != 0xD8) return 1;
    size_t p = 2;
    for (;;) {
        if (p + 4 > n || d[p] != 0xFF) return 1;
        const uint8_t marker = d[p + 1];
        if (marker == 0xD9 || marker == 0xDA) return 1;
        // The length counts its own two bytes but not the marker's, so the payload is length - 2
        // bytes and the next marker lies at p + 2 + length.
        const size_t length = (static_cast<size_t>(d[p + 2]) << 8) | d[p + 3];
        if (length < 2 || p + 2 + length > n) return 1;
        // More than 15 leaves a payload of at least 14 bytes, the least the orientation reader
        // accepts. A shorter Exif segment is stepped over like another one.
        if (marker == 0xE1 && length > 15 && std::memcmp(d + p + 4, "Exif\0\0", 6) == 0)
            return exifOrientationOfApp1(d + p + 4, length - 2);  // the walk ends after it
        const size_t next = p + 2 + length;
        if (next + 4 > n) return 1;
        p = next;
    }
}

// ---- decoding ---------------------------------------------------------------------------------

bool decodeUpright(Source& source, const Info& info, const DecodeAsk& ask, const Cancel& cancel, Reduced& out) {
    out = Reduced();
    const int W = info.width, H = info.height;
    if (W < 1 || H < 1 || W > kMaxRowPixels || static_cast<int64_t>(W) * H > ask.maxPixels) return false;
    const int o = info.orientation >= 2 && info.orientation <= 8 ? info.orientation : 1;
    const bool turned = o >= 5;
    const int uw = turned ? H : W, uh = turned ? W : H;
    Rect u = ask.region;
    // The starts are clamped before the ends, which depend on them, so at least one pixel remains:
    // 500 to 600 across a picture 400 wide becomes 399 to 400.
    u.x0 = std::clamp(u.x0, 0, uw - 1);
    u.y0 = std::clamp(u.y0, 0, uh - 1);
    u.x1 = std::clamp(u.x1, u.x0 + 1, uw);
    u.y1 = std::clamp(u.y1, u.y0 + 1, uh);

    StoredAsk stored;
    stored.region = storedRect(u, o, W, H);
    // In a turned picture upright x runs along stored y, so the two reductions trade places. Below
    // 1 would ask for enlarging, which is left to the resampler.
    stored.reduceX = std::max(1.0, turned ? ask.reduceY : ask.reduceX);
    stored.reduceY = std::max(1.0, turned ? ask.reduceX : ask.reduceY);

    Reduced decoded;
    bool ok = false;
    switch (info.format) {
        case Format::Jpeg: ok = decodeJpeg(source, stored, cancel, decoded); break;
        case Format::Png: ok = decodePng(source, stored, ask.maxPixels, cancel, decoded); break;
        case Format::Webp: ok = decodeWebp(source, stored, cancel, decoded); break;
        case Format::Gif:
        case Format::Bmp:
        case Format::Tga:
        case Format::Psd: ok = decodeStb(source, info.format, stored, ask.maxPixels, cancel, decoded); break;
        case Format::Unknown: break;
    }
    if (!ok || decoded.width < 1 || decoded.height < 1) return false;
    if (o == 1) {
        out = std::move(decoded);
        return true;
    }
    // Turned at the reduced size: the full-size picture is never held, upright or not.
    const RectD s{decoded.x0, decoded.y0, decoded.x1(), decoded.y1()};
    // Mapped with the full size, since decoded edges are in full-size pixels. The origin may fall
    // just outside: 101 columns at scale 2 decode to 51, ending at 102, and mirrored by
    // orientation 2 they start at 101 - 102 = -1. Keeping the -1 keeps the pixels aligned with the
    // picture.
    const RectD up = toUpright(s, o, W, H);
    try {
        out.pixels = takeBuffer(decoded.pixels.size(), false);  // every pixel is written below
    } catch (const std::bad_alloc&) {
        return false;
    }
    orientInto(decoded.pixels.data(), decoded.width, decoded.height, o, out.pixels.data());
    // Given back only after the turn has read it; until then both reduced pictures are held at
    // once.
    returnBuffer(decoded.pixels);
    out.width = turned ? decoded.height : decoded.width;
    out.height = turned ? decoded.width : decoded.height;
    out.scaleX = turned ? decoded.scaleY : decoded.scaleX;
    out.scaleY = turned ? decoded.scaleX : decoded.scaleY;
    // Only the origin is taken from the mapped rectangle; its far edges follow from the size and
    // scales set above.
    out.x0 = up.x0;
    out.y0 = up.y0;
    out.partial = decoded.partial;
    out.workBytes = decoded.workBytes;
    return true;
}

}  // namespace quirra::pictures
