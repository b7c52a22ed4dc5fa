// Small files of huge pictures (make_pictures.h): PNG rows deflated by zlib as they are made,
// headers of the other formats written byte by byte, JPEG Huffman tables taken from libjpeg's
// defaults.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "make_pictures.h"

namespace quirra::fixtures {

namespace {

void put16be(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32be(std::vector<uint8_t>& out, uint32_t v) {
    put16be(out, v >> 16);
    put16be(out, v & 0xFFFF);
}
void put16le(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32le(std::vector<uint8_t>& out, uint32_t v) {
    put16le(out, v & 0xFFFF);
    put16le(out, v >> 16);
}

void pngChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
    put32be(out, static_cast<uint32_t>(size));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    put32be(out, static_cast<uint32_t>(crc));
}

// Deflates `count` zero bytes more into the stream, its output appended to idat.
bool deflateZeros(z_stream& z, uint64_t count, std::vector<uint8_t>& idat, bool last) {
    static const std::vector<uint8_t> zeros(size_t{1} << 20, 0);
    std::vector<uint8_t> buffer(size_t{1} << 16);
    for (;;) {
        const uInt n = static_cast<uInt>(std::min<uint64_t>(count, zeros.size()));
        count -= n;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = n;
        const int flush = last && count == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) return false;
            idat.insert(idat.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        if (count == 0) return true;
    }
}

// libjpeg's default luminance tables, as a DHT segment of a DC and an AC table.
void jpegTables(std::vector<uint8_t>& out) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_GRAYSCALE;
    c.input_components = 1;
    jpeg_set_defaults(&c);
    std::vector<uint8_t> body;
    for (int ac = 0; ac < 2; ++ac) {
        const JHUFF_TBL* t = ac ? c.ac_huff_tbl_ptrs[0] : c.dc_huff_tbl_ptrs[0];
        body.push_back(uint8_t(ac << 4));
        int values = 0;
        for (int i = 1; i <= 16; ++i) {
            body.push_back(t->bits[i]);
            values += t->bits[i];
        }
        body.insert(body.end(), t->huffval, t->huffval + values);
    }
    jpeg_destroy_compress(&c);
    out.push_back(0xFF);
    out.push_back(0xC4);
    put16be(out, static_cast<uint32_t>(body.size() + 2));
    out.insert(out.end(), body.begin(), body.end());
}

// SOI, a quantization table of ones, SOF2 of width x height with `components` components at full
// resolution, and the Huffman tables.
std::vector<uint8_t> progressiveHead(int width, int height, int components) {
    std::vector<uint8_t> out{0xFF, 0xD8, 0xFF, 0xDB};
    put16be(out, 67);
    out.push_back(0);
    out.insert(out.end(), 64, 1);
    out.push_back(0xFF);
    out.push_back(0xC2);
    put16be(out, static_cast<uint32_t>(8 + 3 * components));
    out.push_back(8);
    put16be(out, static_cast<uint32_t>(height));
    put16be(out, static_cast<uint32_t>(width));
    out.push_back(uint8_t(components));
    for (int i = 1; i <= components; ++i) {
        out.push_back(uint8_t(i));
        out.push_back(0x11);
        out.push_back(0);
    }
    jpegTables(out);
    return out;
}

// A start of scan over the first `components` components, of coefficients ss to se.
void startOfScan(std::vector<uint8_t>& out, int components, int ss, int se) {
    out.push_back(0xFF);
    out.push_back(0xDA);
    put16be(out, static_cast<uint32_t>(6 + 2 * components));
    out.push_back(uint8_t(components));
    for (int i = 1; i <= components; ++i) {
        out.push_back(uint8_t(i));
        out.push_back(0x00);
    }
    out.push_back(uint8_t(ss));
    out.push_back(uint8_t(se));
    out.push_back(0x00);
}

}  // namespace

std::vector<uint8_t> makeFlatPng(uint32_t width, uint32_t height, int bitDepth, int colourType, bool interlaced) {
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const uint64_t bitsPerPixel = uint64_t(channels) * uint64_t(bitDepth);
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    ihdr.push_back(uint8_t(bitDepth));
    ihdr.push_back(uint8_t(colourType));
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(interlaced ? 1 : 0);
    pngChunk(out, "IHDR", ihdr.data(), ihdr.size());
    if (colourType == 3) {
        const uint8_t black[3] = {0, 0, 0};
        pngChunk(out, "PLTE", black, sizeof black);
    }
    // The filtered rows: a filter byte (0) and the row's bytes, every one of them 0.
    uint64_t raw = 0;
    if (!interlaced) {
        raw = uint64_t(height) * (1 + (uint64_t(width) * bitsPerPixel + 7) / 8);
    } else {
        static const int kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
        static const int kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            const uint64_t cols = width > uint32_t(kX0[p]) ? (width - kX0[p] + kDx[p] - 1) / kDx[p] : 0;
            const uint64_t rows = height > uint32_t(kY0[p]) ? (height - kY0[p] + kDy[p] - 1) / kDy[p] : 0;
            if (cols > 0 && rows > 0) raw += rows * (1 + (cols * bitsPerPixel + 7) / 8);
        }
    }
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) return {};
    std::vector<uint8_t> idat;
    const bool ok = deflateZeros(z, raw, idat, true);
    deflateEnd(&z);
    if (!ok) return {};
    pngChunk(out, "IDAT", idat.data(), idat.size());
    pngChunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<uint8_t> makeTgaHeader(int width, int height) {
    std::vector<uint8_t> out{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put16le(out, static_cast<uint32_t>(width));
    put16le(out, static_cast<uint32_t>(height));
    out.push_back(24);
    out.push_back(0);
    return out;
}

std::vector<uint8_t> makeBmpHeader(int width, int height) {
    const uint64_t rowBytes = (uint64_t(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> out{'B', 'M'};
    put32le(out, static_cast<uint32_t>(std::min<uint64_t>(54 + rowBytes * uint64_t(height), 0xFFFFFFFFu)));
    put32le(out, 0);
    put32le(out, 54);
    put32le(out, 40);
    put32le(out, static_cast<uint32_t>(width));
    put32le(out, static_cast<uint32_t>(height));
    put16le(out, 1);
    put16le(out, 24);
    put32le(out, 0);  // no compression
    put32le(out, 0);
    put32le(out, 2835);
    put32le(out, 2835);
    put32le(out, 0);
    put32le(out, 0);
    return out;
}

std::vector<uint8_t> makePsdHeader(int width, int height) {
    std::vector<uint8_t> out{'8', 'B', 'P', 'S'};
    put16be(out, 1);
    out.insert(out.end(), 6, 0);
    put16be(out, 3);  // channels
    put32be(out, static_cast<uint32_t>(height));
    put32be(out, static_cast<uint32_t>(width));
    put16be(out, 8);  // bits a channel
    put16be(out, 3);  // RGB
    put32be(out, 0);  // colour mode data
    put32be(out, 0);  // image resources
    put32be(out, 0);  // layers and masks
    put16be(out, 0);  // raw
    return out;
}

std::vector<uint8_t> makeProgressiveJpegHeader(int width, int height) {
    std::vector<uint8_t> out = progressiveHead(width, height, 3);
    startOfScan(out, 3, 0, 0);
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::vector<uint8_t> makeJpegScanBomb(int width, int height, int scans) {
    std::vector<uint8_t> out = progressiveHead(width, height, 1);
    out.reserve(out.size() + size_t(std::max(scans, 1)) * 12 + 2);
    for (int s = 0; s < std::max(scans, 1); ++s) {
        startOfScan(out, 1, s == 0 ? 0 : 1, s == 0 ? 0 : 63);
        out.push_back(0x00);
        out.push_back(0x00);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace quirra::fixtures
