// Whether a picture file is all there, told by its own structure: real files from the real
// encoders (libjpeg-turbo, libpng, libwebp, stb_image_write; GIF and PSD written here and read
// back by stb_image) are whole, and every cut of them is short, wherever it falls; what comes
// after a JPEG's end is allowed, an end marker inside the data does not count, and headers
// that claim more than the file holds are answered without reading on.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "../../tools/make_pictures.h"
#include "../test_files.h"
#include "pictures/picture.h"
#include "pictures/whole.h"

namespace quirra::pictures {
void PrintTo(Wholeness w, std::ostream* os) {
    *os << (w == Wholeness::Whole ? "Whole" : w == Wholeness::Short ? "Short" : "NoEnd");
}
}  // namespace quirra::pictures

namespace quirra {
namespace {

namespace fs = std::filesystem;
using pictures::Format;
using pictures::Wholeness;
using testfiles::ScratchFolder;
using Bytes = std::vector<uint8_t>;

Bytes readAll(const std::string& path) {
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

bool writeAll(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

struct Look {
    Wholeness result = Wholeness::NoEnd;
    uint64_t bytesRead = 0;
    Format format = Format::Unknown;
};

// The look as the folder takes it: the format sniffed from the first bytes, the file left
// positioned past them (the look must go back to the start itself). claimed: a listed size
// other than the file's.
Look look(const std::string& path, int64_t claimed = -1) {
    Look out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t head[16];
    const size_t got = std::fread(head, 1, sizeof head, f);
    out.format = pictures::sniffFormat(head, got);
    std::error_code e;
    const uint64_t size = claimed >= 0 ? uint64_t(claimed) : fs::file_size(path, e);
    out.result = pictures::checkWhole(f, size, out.format, &out.bytesRead);
    std::fclose(f);
    return out;
}

Look lookBytes(const ScratchFolder& folder, const Bytes& bytes, size_t length) {
    const std::string path = folder.file("cut");
    if (!writeAll(path, bytes.data(), length)) return {};
    return look(path);
}

// The project's own reading of the file: a probe and a full decode, as a folder would show it.
bool decodes(const Bytes& bytes) {
    pictures::Source source;
    source.openMemory(bytes.data(), bytes.size());
    pictures::Info info;
    if (!pictures::probe(source, info) || !source.rewind()) return false;
    pictures::DecodeAsk ask;
    ask.region = {0, 0, info.orientation >= 5 ? info.height : info.width,
                  info.orientation >= 5 ? info.width : info.height};
    ask.maxPixels = 100000000;
    pictures::Reduced out;
    return pictures::decodeUpright(source, info, ask, {}, out) && !out.partial;
}

void put16be(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32be(Bytes& b, uint32_t v) {
    put16be(b, v >> 16);
    put16be(b, v & 0xFFFF);
}
void put16le(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32le(Bytes& b, uint32_t v) {
    put16le(b, v & 0xFFFF);
    put16le(b, v >> 16);
}
void putText(Bytes& b, const char* text) { b.insert(b.end(), text, text + std::strlen(text)); }

std::vector<uint8_t> testPixels(int w, int h) {
    return fixtures::makePixels(w, h, [](int x, int y) {
        return fixtures::Rgba{uint8_t(x * 7), uint8_t(y * 5), uint8_t((x ^ y) * 3), uint8_t(255 - x)};
    });
}

// ---- writers of what the project has no encoder for -------------------------------------------

// A JPEG by libjpeg-turbo with a restart marker after every MCU row, baseline or progressive.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
void jpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

struct RestartJpeg {
    jpeg_compress_struct c;
    JpegError err;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    std::vector<uint8_t> row;
};

bool encodeRestartJpeg(RestartJpeg* job, int w, int h, bool progressive) {
    job->c.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = jpegFail;
    if (setjmp(job->err.jump)) return false;
    jpeg_create_compress(&job->c);
    jpeg_mem_dest(&job->c, &job->out, &job->outSize);
    job->c.image_width = JDIMENSION(w);
    job->c.image_height = JDIMENSION(h);
    job->c.input_components = 3;
    job->c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&job->c);
    jpeg_set_quality(&job->c, 85, TRUE);
    job->c.restart_in_rows = 1;
    if (progressive) jpeg_simple_progression(&job->c);
    jpeg_start_compress(&job->c, TRUE);
    job->row.resize(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            job->row[size_t(x) * 3] = uint8_t(x * 3 + y);
            job->row[size_t(x) * 3 + 1] = uint8_t(y * 2);
            job->row[size_t(x) * 3 + 2] = uint8_t((x * y) >> 4);
        }
        JSAMPROW r = job->row.data();
        jpeg_write_scanlines(&job->c, &r, 1);
    }
    jpeg_finish_compress(&job->c);
    return true;
}

Bytes restartJpeg(int w, int h, bool progressive) {
    RestartJpeg job;
    const bool ok = encodeRestartJpeg(&job, w, h, progressive);
    Bytes bytes;
    if (ok) bytes.assign(job.out, job.out + job.outSize);
    jpeg_destroy_compress(&job.c);
    std::free(job.out);
    return bytes;
}

// GIF image data by LZW at a code size of 8, every index sent as a literal and the table
// cleared before its codes grow past 9 bits, packed into sub-blocks.
Bytes gifImageData(const Bytes& indices) {
    Bytes lzw;
    uint32_t bits = 0;
    int count = 0;
    auto code = [&](uint32_t c) {
        bits |= c << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8) lzw.push_back(uint8_t(bits));
    };
    code(256);
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i > 0 && i % 250 == 0) code(256);
        code(indices[i]);
    }
    code(257);
    if (count > 0) lzw.push_back(uint8_t(bits));
    Bytes out{8};
    for (size_t at = 0; at < lzw.size(); at += 255) {
        const size_t n = std::min<size_t>(255, lzw.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), lzw.begin() + long(at), lzw.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

// An animated GIF89a of two w x h frames: a global colour table, a looping application
// extension, a comment holding ';' characters (the trailer's byte), a graphic control extension
// per frame and a local colour table on the second; indices run through every value.
Bytes gif(int w, int h) {
    Bytes b;
    putText(b, "GIF89a");
    put16le(b, uint32_t(w));
    put16le(b, uint32_t(h));
    b.insert(b.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    b.insert(b.end(), {0x21, 0xFF, 11});
    putText(b, "NETSCAPE2.0");
    b.insert(b.end(), {3, 1, 0, 0, 0});
    b.insert(b.end(), {0x21, 0xFE, 9});
    putText(b, "a;b;;c;;;");
    b.push_back(0);
    for (int frame = 0; frame < 2; ++frame) {
        b.insert(b.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
        b.push_back(0x2C);
        put16le(b, 0);
        put16le(b, 0);
        put16le(b, uint32_t(w));
        put16le(b, uint32_t(h));
        b.push_back(frame == 1 ? 0x87 : 0);
        if (frame == 1)
            for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(255 - i), uint8_t(i), uint8_t(i)});
        Bytes indices;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) indices.push_back(uint8_t(x * 7 + y * 13 + frame));
        const Bytes data = gifImageData(indices);
        b.insert(b.end(), data.begin(), data.end());
    }
    b.push_back(0x3B);
    return b;
}

// One row in PackBits: runs of three or more as repeats, the rest as literals.
Bytes packBits(const uint8_t* row, size_t n) {
    Bytes out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t literal = 0;
        while (i + literal < n && literal < 128) {
            const size_t j = i + literal;
            if (j + 2 < n && row[j] == row[j + 1] && row[j] == row[j + 2]) break;
            ++literal;
        }
        out.push_back(uint8_t(literal - 1));
        out.insert(out.end(), row + i, row + i + literal);
        i += literal;
    }
    return out;
}

// An 8-bit RGB PSD (or PSB): a resolution resource, a layer and mask section of its own length,
// then the merged image raw or in PackBits rows behind their byte counts.
Bytes psd(int w, int h, bool rle, bool large = false) {
    Bytes b;
    putText(b, "8BPS");
    put16be(b, large ? 2 : 1);
    b.insert(b.end(), 6, 0);
    put16be(b, 3);
    put32be(b, uint32_t(h));
    put32be(b, uint32_t(w));
    put16be(b, 8);
    put16be(b, 3);
    put32be(b, 0);
    put32be(b, 28);
    putText(b, "8BIM");
    put16be(b, 0x03ED);
    put16be(b, 0);  // empty name, padded
    put32be(b, 16);
    for (int i = 0; i < 16; ++i) b.push_back(uint8_t(i));
    if (large) put32be(b, 0);
    put32be(b, 8);
    b.insert(b.end(), 8, 0);
    put16be(b, rle ? 1 : 0);
    std::vector<Bytes> rows;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y) {
            Bytes row(static_cast<size_t>(w));
            for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t(c == 0 ? x * 5 : c == 1 ? y * 7 : 200);
            rows.push_back(rle ? packBits(row.data(), row.size()) : row);
        }
    if (rle)
        for (const Bytes& row : rows) large ? put32be(b, uint32_t(row.size())) : put16be(b, uint32_t(row.size()));
    for (const Bytes& row : rows) b.insert(b.end(), row.begin(), row.end());
    return b;
}

// An EXIF APP1 segment whose second IFD points at a thumbnail JPEG stored inside it.
Bytes exifWithThumbnail(const Bytes& thumbnail) {
    Bytes tiff;
    putText(tiff, "MM");
    put16be(tiff, 42);
    put32be(tiff, 8);
    put16be(tiff, 0);   // IFD0: no entries
    put32be(tiff, 14);  // then IFD1
    put16be(tiff, 2);
    const uint32_t thumbAt = 14 + 2 + 2 * 12 + 4;
    for (uint32_t tag : {0x0201u, 0x0202u}) {
        put16be(tiff, tag);
        put16be(tiff, 4);
        put32be(tiff, 1);
        put32be(tiff, tag == 0x0201 ? thumbAt : uint32_t(thumbnail.size()));
    }
    put32be(tiff, 0);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    Bytes segment{0xFF, 0xE1};
    put16be(segment, uint32_t(2 + 6 + tiff.size()));
    segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    return segment;
}

struct Made {
    std::string name;
    Bytes bytes;
    size_t endBytes = 0;          // the end marker's length, when the format has one
    bool checkedByDecode = true;  // false for what this build's readers do not read (PSB)
    size_t primaryEnd = 0;        // for a JPEG with more after its first EOI: where that EOI ends
};

std::vector<Made> wholeFiles(const ScratchFolder& folder) {
    std::vector<Made> made;
    const int w = 64, h = 48;
    const std::vector<uint8_t> pixels = testPixels(w, h);
    auto file = [&](const std::string& name, bool ok, size_t endBytes) {
        made.push_back({name, ok ? readAll(folder.file(name)) : Bytes(), endBytes});
    };
    using fixtures::JpegKind;
    using fixtures::PngKind;
    file("baseline.jpg", fixtures::writeJpegKind(folder.file("baseline.jpg"), w, h, pixels, JpegKind::Baseline), 2);
    file("progressive.jpg", fixtures::writeJpegKind(folder.file("progressive.jpg"), w, h, pixels, JpegKind::Progressive),
         2);
    file("gray.jpg", fixtures::writeJpegKind(folder.file("gray.jpg"), w, h, pixels, JpegKind::Gray), 2);
    file("cmyk.jpg", fixtures::writeJpegKind(folder.file("cmyk.jpg"), w, h, pixels, JpegKind::AdobeCmyk), 2);
    file("camera.jpg", fixtures::writeCameraJpeg(folder.file("camera.jpg"), w, h, pixels, 6, 20000, 3000), 2);
    made.push_back({"restarts.jpg", restartJpeg(200, 120, false), 2});
    made.push_back({"restarts-progressive.jpg", restartJpeg(200, 120, true), 2});
    file("rgba.png", fixtures::writePngKind(folder.file("rgba.png"), w, h, pixels, PngKind::Rgba8), 12);
    file("interlaced.png", fixtures::writePngKind(folder.file("interlaced.png"), w, h, pixels, PngKind::Interlaced), 12);
    const std::vector<uint8_t> blocks = fixtures::makePixels(w, h, [](int x, int y) {
        return fixtures::Rgba{uint8_t(x / 8 * 30), uint8_t(y / 8 * 40), 90, uint8_t(x < 8 ? 0 : 255)};
    });
    file("palette.png", fixtures::writePngKind(folder.file("palette.png"), w, h, blocks, PngKind::PaletteTrns), 12);
    file("lossy.webp", fixtures::writeWebp(folder.file("lossy.webp"), w, h, pixels, false), 0);
    file("lossless.webp", fixtures::writeWebp(folder.file("lossless.webp"), w, h, pixels, true), 0);
    file("animated.webp", fixtures::writeAnimatedWebp(folder.file("animated.webp"), w, h, {pixels, testPixels(w, h)}),
         0);
    made.push_back({"animated.gif", gif(w, h), 1});
    file("bottom-up.bmp", fixtures::writeBmp(folder.file("bottom-up.bmp"), w, h, pixels), 0);
    file("top-down.bmp", fixtures::writeBmp(folder.file("top-down.bmp"), w, h, pixels, true), 0);
    for (size_t k = made.size() - 2, end = made.size(); k < end; ++k) {
        Made zero = made[k];
        zero.name = "no-file-size-" + zero.name;
        if (zero.bytes.size() > 6) std::fill(zero.bytes.begin() + 2, zero.bytes.begin() + 6, 0);
        made.push_back(zero);
    }
    made.push_back({"raw.psd", psd(w, h, false), 0});
    made.push_back({"rle.psd", psd(w, h, true), 0});
    made.push_back({"raw.psb", psd(w, h, false, true), 0, false});
    made.push_back({"rle.psb", psd(w, h, true, true), 0, false});

    // A camera's JPEG: an EXIF thumbnail (a whole JPEG of its own, EOI and all) ahead of the
    // picture; and one with an MPF-style second picture after the first's EOI.
    Bytes thumbnail;
    if (fixtures::writeJpegKind(folder.file("thumbnail.jpg"), 16, 12, testPixels(16, 12), JpegKind::Baseline))
        thumbnail = readAll(folder.file("thumbnail.jpg"));
    const Bytes primary = made[0].bytes;
    if (!thumbnail.empty() && primary.size() > 2) {
        Bytes b(primary.begin(), primary.begin() + 2);
        const Bytes app1 = exifWithThumbnail(thumbnail);
        b.insert(b.end(), app1.begin(), app1.end());
        b.insert(b.end(), primary.begin() + 2, primary.end());
        made.push_back({"exif-thumbnail.jpg", b, 2});
        Bytes mpf = b;
        mpf.insert(mpf.end(), made[1].bytes.begin(), made[1].bytes.end());
        made.push_back({"second-picture.jpg", mpf, 2, true, b.size()});
    }
    return made;
}

// ---- tests ------------------------------------------------------------------------------------

// Every kind is whole as written, also with bytes after it (a trailer for a JPEG, an upload that
// is longer than the picture for the rest); every cut is short: a tenth, two fifths, the end
// marker missing, the last byte missing.
TEST(PictureWhole, WholeFilesAreWholeAndEveryCutIsShort) {
    ScratchFolder folder;
    const std::vector<Made> made = wholeFiles(folder);
    for (const Made& m : made) {
        SCOPED_TRACE(m.name);
        ASSERT_GT(m.bytes.size(), 100u) << "written";
        if (m.checkedByDecode) {
            EXPECT_TRUE(decodes(m.bytes)) << "a picture the readers decode whole";
        }
        const Look whole = lookBytes(folder, m.bytes, m.bytes.size());
        EXPECT_NE(whole.format, Format::Unknown);
        EXPECT_EQ(whole.result, Wholeness::Whole);
        EXPECT_LE(whole.bytesRead, m.bytes.size());

        if (whole.format != Format::Png) {
            Bytes longer = m.bytes;
            for (int i = 0; i < 3000; ++i) longer.push_back(uint8_t(i % 7 == 0 ? 0xFF : i * 31));
            EXPECT_EQ(lookBytes(folder, longer, longer.size()).result, Wholeness::Whole) << "with bytes after it";
        }

        const size_t n = m.primaryEnd > 0 ? m.primaryEnd : m.bytes.size();
        std::vector<size_t> cuts = {n / 10, n * 2 / 5, n / 2, n - 1};
        if (m.endBytes > 0) cuts.push_back(n - m.endBytes);
        for (size_t cut : cuts) {
            EXPECT_EQ(lookBytes(folder, m.bytes, cut).result, Wholeness::Short) << "cut at " << cut << " of " << n;
        }
    }
}

// The bytes after the first EOI are not looked at: the picture after it may be cut anywhere,
// even before its own end; and a JPEG cut right after its EXIF thumbnail's EOI is short.
TEST(PictureWhole, OnlyTheFirstPicturesEndCountsAndOnlyOutsideItsSegments) {
    ScratchFolder folder;
    const std::vector<Made> made = wholeFiles(folder);
    const Made* thumbnailed = nullptr;
    const Made* second = nullptr;
    for (const Made& m : made) {
        if (m.name == "exif-thumbnail.jpg") thumbnailed = &m;
        if (m.name == "second-picture.jpg") second = &m;
    }
    ASSERT_TRUE(thumbnailed != nullptr && second != nullptr);

    // The thumbnail's EOI is the first FF D9 in the file.
    const Bytes& t = thumbnailed->bytes;
    size_t thumbnailEnd = 0;
    for (size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] == 0xFF && t[i + 1] == 0xD9) {
            thumbnailEnd = i + 2;
            break;
        }
    ASSERT_GT(thumbnailEnd, 100u);
    ASSERT_LT(thumbnailEnd, t.size() / 2);
    EXPECT_EQ(lookBytes(folder, t, thumbnailEnd).result, Wholeness::Short);
    EXPECT_EQ(lookBytes(folder, t, thumbnailEnd + 1).result, Wholeness::Short);

    const Bytes& s = second->bytes;
    for (size_t cut : {second->primaryEnd, second->primaryEnd + 3, second->primaryEnd + 200, s.size() - 2, s.size() - 1}) {
        const Look l = lookBytes(folder, s, cut);
        EXPECT_EQ(l.result, Wholeness::Whole) << "cut at " << cut;
        EXPECT_LE(l.bytesRead, cut);
    }
}

// A GIF cut where its last byte is 0x3B (in the comment, in the image data) is short: only a
// trailer where a block may begin ends it.
TEST(PictureWhole, AGifCutOnATrailerByteIsShort) {
    ScratchFolder folder;
    const Bytes g = gif(64, 48);
    ASSERT_TRUE(decodes(g));
    int cuts = 0;
    for (size_t i = 13; i + 1 < g.size(); ++i) {
        if (g[i] != 0x3B) continue;
        ++cuts;
        EXPECT_EQ(lookBytes(folder, g, i + 1).result, Wholeness::Short) << "cut after byte " << i;
    }
    EXPECT_GE(cuts, 6) << "the comment's and the data's 0x3B bytes";
}

// The JPEG walk reads what it passes over by seeking: a big APP segment is not fetched, and a
// PNG's tail alone is. The file is looked at from its start wherever it was positioned.
TEST(PictureWhole, SegmentsAreSkippedAndAPngIsReadAtItsTail) {
    ScratchFolder folder;
    const std::vector<uint8_t> pixels = testPixels(64, 48);
    ASSERT_TRUE(fixtures::writeCameraJpeg(folder.file("camera.jpg"), 64, 48, pixels, 1, 60000, 400000));
    const uint64_t jpegSize = fs::file_size(folder.file("camera.jpg"));
    const Look jpeg = look(folder.file("camera.jpg"));
    EXPECT_EQ(jpeg.result, Wholeness::Whole);
    EXPECT_LT(jpeg.bytesRead, jpegSize / 2) << "the 460 000 bytes of EXIF and ICC segments are seeked over";

    ASSERT_TRUE(fixtures::writePngKind(folder.file("big.png"), 600, 400, testPixels(600, 400),
                                       fixtures::PngKind::Rgba8, 0));
    const Look png = look(folder.file("big.png"));
    EXPECT_EQ(png.result, Wholeness::Whole);
    EXPECT_LE(png.bytesRead, 4096u);
}

// Headers that claim more than there is: answered short (or as telling nothing) at once, having
// read no more than the file's first bytes, whatever sizes they name.
TEST(PictureWhole, HostileHeadersAreAnsweredWithoutReadingOn) {
    ScratchFolder folder;
    struct Case {
        const char* name;
        Bytes bytes;
        Wholeness expected;
    };
    std::vector<Case> cases;
    auto padded = [](Bytes b, size_t size, uint8_t fill = 0x55) {
        b.resize(size, fill);
        return b;
    };
    cases.push_back({"JPEG segment longer than the file", padded({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF}, 200),
                     Wholeness::Short});
    cases.push_back({"JPEG segment of length 0", padded({0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, 200), Wholeness::NoEnd});
    cases.push_back({"JPEG of fill bytes", padded({0xFF, 0xD8, 0xFF}, 600000, 0xFF), Wholeness::Short});
    cases.push_back({"JPEG SOI alone", {0xFF, 0xD8, 0xFF}, Wholeness::Short});
    {
        Bytes b;
        putText(b, "GIF89a");
        b.insert(b.end(), {1, 0, 1, 0, 0xF7, 0, 0});
        cases.push_back({"GIF colour table past the end", padded(b, 40), Wholeness::Short});
        Bytes bad = b;
        bad[10] = 0;
        bad.insert(bad.end(), {0x99, 0x3B});
        cases.push_back({"GIF block of no known kind", bad, Wholeness::NoEnd});
        Bytes sub = b;
        sub[10] = 0;
        sub.insert(sub.end(), {0x21, 0xFE, 0xFF, 1, 2, 3, 0x3B});
        cases.push_back({"GIF sub-block past the end", padded(sub, 100, 0x3B), Wholeness::Short});
    }
    auto psdHeader = [](uint32_t version, uint32_t channels, uint32_t height, uint32_t width) {
        Bytes b;
        putText(b, "8BPS");
        put16be(b, version);
        b.insert(b.end(), 6, 0);
        put16be(b, channels);
        put32be(b, height);
        put32be(b, width);
        put16be(b, 8);
        put16be(b, 3);
        return b;
    };
    cases.push_back({"PSD 2^31 pixels wide", padded(psdHeader(1, 3, 10, 0x80000000u), 300), Wholeness::NoEnd});
    cases.push_back({"PSD of 99 channels", padded(psdHeader(1, 99, 10, 10), 300), Wholeness::NoEnd});
    cases.push_back({"PSD of version 7", padded(psdHeader(7, 3, 10, 10), 300), Wholeness::NoEnd});
    {
        Bytes b = psdHeader(1, 3, 10, 10);
        put32be(b, 0);
        put32be(b, 0xFFFFFFF0u);
        cases.push_back({"PSD resources past the end", padded(b, 300), Wholeness::Short});
        Bytes large = psdHeader(2, 3, 10, 10);
        put32be(large, 0);
        put32be(large, 0);
        put32be(large, 0x40000000u);
        put32be(large, 0);
        cases.push_back({"PSB layers of 2^62 bytes", padded(large, 300), Wholeness::Short});
        Bytes rle = psdHeader(2, 56, 300000, 300000);
        for (int i = 0; i < 4; ++i) put32be(rle, 0);
        put16be(rle, 1);
        cases.push_back({"PSB row counts past the end", padded(rle, 5000, 0xFF), Wholeness::Short});
        Bytes zip = psdHeader(1, 3, 10, 10);
        for (int i = 0; i < 3; ++i) put32be(zip, 0);
        put16be(zip, 2);
        cases.push_back({"PSD compressed by ZIP", padded(zip, 500), Wholeness::NoEnd});
    }
    auto bmpHeader = [](uint32_t fileSize, uint32_t pixelsAt, int32_t width, int32_t height, uint32_t bits,
                        uint32_t compression) {
        Bytes b{'B', 'M'};
        put32le(b, fileSize);
        put32le(b, 0);
        put32le(b, pixelsAt);
        put32le(b, 40);
        put32le(b, uint32_t(width));
        put32le(b, uint32_t(height));
        put16le(b, 1);
        put16le(b, bits);
        put32le(b, compression);
        b.resize(54, 0);
        return b;
    };
    cases.push_back({"BMP of 2^31 x 2^31 pixels", padded(bmpHeader(0, 54, 0x7FFFFFFF, INT32_MIN, 32, 0), 300),
                     Wholeness::Short});
    cases.push_back({"BMP file size of 4 GiB", padded(bmpHeader(0xFFFFFFFFu, 54, 10, 10, 24, 0), 400),
                     Wholeness::Short});
    cases.push_back({"BMP RLE without a file size", padded(bmpHeader(0, 54, 10, 10, 8, 1), 400), Wholeness::NoEnd});
    cases.push_back({"BMP of 7 bits a pixel", padded(bmpHeader(0, 54, 10, 10, 7, 0), 400), Wholeness::NoEnd});
    cases.push_back({"BMP pixels inside its header", padded(bmpHeader(0, 0, 10, 10, 24, 0), 400), Wholeness::NoEnd});
    cases.push_back({"BMP of 3 x 2 without a file size", padded(bmpHeader(0, 54, 3, 2, 24, 0), 54 + 24),
                     Wholeness::Whole});
    cases.push_back({"BMP of 3 x 2 a byte short", padded(bmpHeader(0, 54, 3, 2, 24, 0), 54 + 23), Wholeness::Short});
    {
        Bytes b;
        putText(b, "RIFF");
        put32le(b, 0xFFFFFFF0u);
        putText(b, "WEBPVP8L");
        cases.push_back({"WebP RIFF of 4 GiB", padded(b, 300), Wholeness::Short});
        Bytes zero = b;
        std::fill(zero.begin() + 4, zero.begin() + 8, 0);
        cases.push_back({"WebP RIFF of no size", padded(zero, 300), Wholeness::NoEnd});
    }
    cases.push_back({"PNG signature alone", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, Wholeness::Short});
    cases.push_back({"TGA", padded({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}, 18 + 48),
                     Wholeness::NoEnd});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Look l = lookBytes(folder, c.bytes, c.bytes.size());
        EXPECT_EQ(l.result, c.expected);
        if (c.bytes.size() < 8192) {
            EXPECT_LE(l.bytesRead, c.bytes.size());
        } else {
            EXPECT_EQ(l.bytesRead, c.bytes.size()) << "every fill byte read once";
        }
    }
    // Unknown is never sniffed from a non-empty head, but is answered all the same.
    EXPECT_EQ(pictures::checkWhole(nullptr, 0, Format::Unknown), Wholeness::NoEnd);
}

// A file that cannot be read, or that is shorter than its listing said, is short.
TEST(PictureWhole, AFileThatCannotBeReadIsShort) {
    ScratchFolder folder;
    ASSERT_TRUE(fixtures::writePng(folder.file("a.png"), 20, 20, testPixels(20, 20)));
    const uint64_t size = fs::file_size(folder.file("a.png"));
    EXPECT_EQ(look(folder.file("a.png")).result, Wholeness::Whole);
    EXPECT_EQ(look(folder.file("a.png"), int64_t(size) + 100).result, Wholeness::Short) << "shrank since its listing";
    ASSERT_TRUE(fixtures::writeJpeg(folder.file("a.jpg"), 20, 20, testPixels(20, 20)));
    const uint64_t jpegSize = fs::file_size(folder.file("a.jpg"));
    EXPECT_EQ(look(folder.file("a.jpg"), int64_t(jpegSize) - 1).result, Wholeness::Short) << "listed before its end";

    FILE* writeOnly = std::fopen(folder.file("a.jpg").c_str(), "ab");
    ASSERT_NE(writeOnly, nullptr);
    uint64_t read = 99;
    EXPECT_EQ(pictures::checkWhole(writeOnly, jpegSize, Format::Jpeg, &read), Wholeness::Short);
    EXPECT_EQ(read, 0u);
    std::fclose(writeOnly);
    EXPECT_EQ(pictures::checkWhole(nullptr, jpegSize, Format::Jpeg), Wholeness::Short);
}

}  // namespace
}  // namespace quirra
