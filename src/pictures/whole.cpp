#include "pictures/whole.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace quirra::pictures {

namespace {

// The file read forward from its start, never past the size it was listed at. Reads begin small
// and grow up to kMaxChunk while the walk keeps reading on; a skip past what is held seeks, and
// the next read starts small again. Holds at most one chunk, whatever the file says.
class Reader {
public:
    static constexpr size_t kFirstChunk = 4096;
    static constexpr size_t kMaxChunk = size_t{256} << 10;

    Reader(FILE* file, uint64_t size)
        : file_(file),
          size_(size),
          buffer_(new uint8_t[static_cast<size_t>(std::min<uint64_t>(size, kMaxChunk)) + 1]) {}

    // To the file's first byte; false when the file cannot seek there.
    bool start() { return file_ != nullptr && std::fseek(file_, 0, SEEK_SET) == 0; }

    // The next byte, or -1 at the end of the data (or on a read error).
    int next() {
        if (at_ == end_ && !fill()) return -1;
        return *at_++;
    }

    // Up to n next bytes into out; the count read.
    size_t read(uint8_t* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            if (at_ == end_ && !fill()) break;
            const size_t k = std::min(n - got, static_cast<size_t>(end_ - at_));
            std::memcpy(out + got, at_, k);
            at_ += k;
            got += k;
        }
        return got;
    }

    // Moves n bytes on; false (having read nothing more) when that is past the end.
    bool skip(uint64_t n) {
        const uint64_t held = static_cast<uint64_t>(end_ - at_);
        if (n <= held) {
            at_ += n;
            return true;
        }
        n -= held;
        at_ = end_;
        if (n > size_ - filePosition_) return false;
        // Relative steps a 32-bit long can carry.
        while (n > 0) {
            const uint64_t step = std::min<uint64_t>(n, uint64_t{1} << 30);
            if (std::fseek(file_, static_cast<long>(step), SEEK_CUR) != 0) return false;
            filePosition_ += step;
            n -= step;
        }
        chunk_ = kFirstChunk;
        return true;
    }

    // Moves past the next byte of the given value; false when the data ends first.
    bool passByte(uint8_t value) {
        for (;;) {
            if (at_ == end_ && !fill()) return false;
            const void* found = std::memchr(at_, value, static_cast<size_t>(end_ - at_));
            if (found != nullptr) {
                at_ = static_cast<const uint8_t*>(found) + 1;
                return true;
            }
            at_ = end_;
        }
    }

    uint64_t position() const { return filePosition_ - static_cast<uint64_t>(end_ - at_); }
    uint64_t left() const { return size_ - position(); }
    uint64_t size() const { return size_; }
    uint64_t fetched() const { return fetched_; }

private:
    bool fill() {
        if (filePosition_ >= size_) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk_, size_ - filePosition_));
        const size_t got = std::fread(buffer_.get(), 1, n, file_);
        fetched_ += got;
        filePosition_ += got;
        at_ = buffer_.get();
        end_ = at_ + got;
        chunk_ = std::min(chunk_ * 4, kMaxChunk);
        // A read that falls short ends the data here, whether the file shrank or failed.
        if (got < n) size_ = filePosition_;
        return got > 0;
    }

    FILE* file_;
    uint64_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    const uint8_t* at_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t filePosition_ = 0;  // of the byte after the held ones
    uint64_t fetched_ = 0;
    size_t chunk_ = kFirstChunk;
};

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// A JPEG walked from SOI: marker segments skipped by their lengths (so an EXIF thumbnail inside
// APP1 is never looked into), entropy-coded data searched for the next marker (FF 00 stuffing,
// restart markers and fill bytes passed over), until the first EOI. What follows that EOI
// (previews of a multi-picture file, gain maps, vendors' trailers) is not read.
Wholeness jpegWhole(Reader& r) {
    const int a = r.next(), b = r.next();
    if (b < 0) return Wholeness::Short;
    if (a != 0xFF || b != 0xD8) return Wholeness::NoEnd;
    for (;;) {
        if (!r.passByte(0xFF)) return Wholeness::Short;
        int marker = r.next();
        while (marker == 0xFF) marker = r.next();
        if (marker < 0) return Wholeness::Short;
        if (marker == 0xD9) return Wholeness::Whole;
        // Stuffing, TEM, the restart markers and a stray SOI carry no length.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        const int hi = r.next(), lo = r.next();
        if (lo < 0) return Wholeness::Short;
        const int length = hi << 8 | lo;
        if (length < 2) return Wholeness::NoEnd;
        if (!r.skip(static_cast<uint64_t>(length - 2))) return Wholeness::Short;
    }
}

// A PNG ends with its IEND chunk: length 0, the name and the name's CRC.
Wholeness pngWhole(Reader& r) {
    static const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (r.size() < 8 + sizeof iend) return Wholeness::Short;
    if (!r.skip(r.size() - sizeof iend)) return Wholeness::Short;
    uint8_t tail[sizeof iend];
    if (r.read(tail, sizeof tail) < sizeof tail) return Wholeness::Short;
    return std::memcmp(tail, iend, sizeof iend) == 0 ? Wholeness::Whole : Wholeness::Short;
}

// A WebP is as long as its RIFF header says, and longer when something is appended.
Wholeness webpWhole(Reader& r) {
    uint8_t head[12];
    if (r.read(head, sizeof head) < sizeof head) return Wholeness::Short;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0) return Wholeness::NoEnd;
    const uint64_t riff = le32(head + 4);
    if (riff < 4 + 8) return Wholeness::NoEnd;  // not even one chunk's header
    return riff + 8 <= r.size() ? Wholeness::Whole : Wholeness::Short;
}

// Sub-blocks of a GIF up to their terminator; false when the data ends first.
bool passSubBlocks(Reader& r) {
    for (;;) {
        const int n = r.next();
        if (n < 0) return false;
        if (n == 0) return true;
        if (!r.skip(static_cast<uint64_t>(n))) return false;
    }
}

// A GIF walked block by block to its trailer: a 0x3B only counts where a block may begin.
Wholeness gifWhole(Reader& r) {
    uint8_t head[13];  // signature and logical screen descriptor
    if (r.read(head, sizeof head) < sizeof head) return Wholeness::Short;
    if (head[10] & 0x80 && !r.skip(uint64_t{3} << ((head[10] & 7) + 1))) return Wholeness::Short;
    for (;;) {
        const int block = r.next();
        if (block < 0) return Wholeness::Short;
        if (block == 0x3B) return Wholeness::Whole;
        if (block == 0x21) {  // an extension: its label, then its sub-blocks
            if (r.next() < 0 || !passSubBlocks(r)) return Wholeness::Short;
        } else if (block == 0x2C) {  // an image: its descriptor, colour table, LZW code size, data
            uint8_t descriptor[9];
            if (r.read(descriptor, sizeof descriptor) < sizeof descriptor) return Wholeness::Short;
            if (descriptor[8] & 0x80 && !r.skip(uint64_t{3} << ((descriptor[8] & 7) + 1))) return Wholeness::Short;
            if (r.next() < 0 || !passSubBlocks(r)) return Wholeness::Short;
        } else {
            return Wholeness::NoEnd;  // not a block GIF knows: the walk cannot go on
        }
    }
}

// A BMP by the file size its header gives, or else by where the header puts the pixels and
// how many an uncompressed array of them takes.
Wholeness bmpWhole(Reader& r) {
    uint8_t h[54];
    const size_t got = r.read(h, sizeof h);
    if (got < 18) return Wholeness::Short;
    const uint64_t fileSize = le32(h + 2), pixelsAt = le32(h + 10), infoSize = le32(h + 14);
    if (fileSize >= 14 + std::max<uint64_t>(infoSize, 12) && fileSize >= pixelsAt)
        return r.size() >= fileSize ? Wholeness::Whole : Wholeness::Short;

    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0;
    if (infoSize == 12 && got >= 26) {  // BITMAPCOREHEADER
        width = le16(h + 18);
        height = le16(h + 20);
        bits = le16(h + 24);
    } else if (infoSize >= 40 && got >= 54) {  // BITMAPINFOHEADER and its successors
        width = static_cast<int32_t>(le32(h + 18));
        height = static_cast<int32_t>(le32(h + 22));
        bits = le16(h + 28);
        compression = le32(h + 30);
    } else {
        return Wholeness::NoEnd;
    }
    const bool knownBits = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;  // RGB, (ALPHA)BITFIELDS
    if (!knownBits || !uncompressed || width <= 0 || height == 0 || pixelsAt < 14 + infoSize) return Wholeness::NoEnd;
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    if (rows > (UINT64_MAX - pixelsAt) / rowBytes) return Wholeness::Short;
    return r.size() >= pixelsAt + rows * rowBytes ? Wholeness::Whole : Wholeness::Short;
}

// A PSD (or PSB, its large version) by its sections' lengths up to the merged image, and that
// image's size: rows of the header's size when raw, the sum of the row byte counts when RLE.
Wholeness psdWhole(Reader& r) {
    uint8_t h[26];
    if (r.read(h, sizeof h) < sizeof h) return Wholeness::Short;
    const uint32_t version = be16(h + 4), channels = be16(h + 12), depth = be16(h + 22);
    const uint64_t height = be32(h + 14), width = be32(h + 18);
    const bool large = version == 2;
    const uint64_t maxSide = large ? 300000 : 30000;
    if ((version != 1 && !large) || channels < 1 || channels > 56 || height < 1 || height > maxSide || width < 1 ||
        width > maxSide || (depth != 1 && depth != 8 && depth != 16 && depth != 32))
        return Wholeness::NoEnd;

    // Colour mode data, image resources, then layer and mask information (8-byte length in PSB).
    for (int section = 0; section < 3; ++section) {
        uint8_t n[8];
        const size_t fieldBytes = section == 2 && large ? 8 : 4;
        if (r.read(n, fieldBytes) < fieldBytes) return Wholeness::Short;
        if (!r.skip(fieldBytes == 8 ? be64(n) : be32(n))) return Wholeness::Short;
    }
    uint8_t c[2];
    if (r.read(c, 2) < 2) return Wholeness::Short;
    const uint32_t compression = be16(c);
    const uint64_t rows = uint64_t{channels} * height;  // at most 56 x 300000
    if (compression == 0) {
        const uint64_t rowBytes = (width * depth + 7) / 8;
        return r.left() >= rows * rowBytes ? Wholeness::Whole : Wholeness::Short;
    }
    if (compression != 1) return Wholeness::NoEnd;  // ZIP: the data carries no length of its own
    const size_t countBytes = large ? 4 : 2;
    if (r.left() < rows * countBytes) return Wholeness::Short;
    uint64_t data = 0;
    for (uint64_t row = 0; row < rows; ++row) {
        uint8_t n[4];
        if (r.read(n, countBytes) < countBytes) return Wholeness::Short;
        data += large ? be32(n) : be16(n);
    }
    return r.left() >= data ? Wholeness::Whole : Wholeness::Short;
}

}  // namespace

Wholeness checkWhole(FILE* file, uint64_t size, Format format, uint64_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    const bool told = format == Format::Jpeg || format == Format::Png || format == Format::Webp ||
                      format == Format::Gif || format == Format::Bmp || format == Format::Psd;
    if (!told) return Wholeness::NoEnd;
    Reader r(file, size);
    if (!r.start()) return Wholeness::Short;
    Wholeness result = Wholeness::NoEnd;
    switch (format) {
        case Format::Jpeg: result = jpegWhole(r); break;
        case Format::Png: result = pngWhole(r); break;
        case Format::Webp: result = webpWhole(r); break;
        case Format::Gif: result = gifWhole(r); break;
        case Format::Bmp: result = bmpWhole(r); break;
        case Format::Psd: result = psdWhole(r); break;
        default: break;
    }
    if (bytesRead) *bytesRead = r.fetched();
    return result;
}

}  // namespace quirra::pictures
