// The picture readers on real files written by the real encoders: every kind a folder may hold
// decodes with its colours, at full size and reduced; files cut short show the rows that
// arrived; decodes shrink with the size asked for; the cancel check is asked while a big
// picture decodes and resamples; the banded resampler gives what one resize gives; the box
// reducer averages light, not stored values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../tools/make_pictures.h"
#include "pictures/decoders.h"
#include "pictures/picture.h"
#include "../test_files.h"
#include "picture_test_support.h"

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize2.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;
using testfiles::ScratchFolder;
using fixtures::Rgba;
using pictures::Format;

using testpictures::Opened;

Rgba at(const pictures::Reduced& p, int x, int y) {
    const uint8_t* q = p.pixels.data() + (size_t(y) * p.width + x) * 4;
    return {q[0], q[1], q[2], q[3]};
}

std::string show(Rgba c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

bool near(Rgba a, Rgba b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}

// A 4 x 3 grid of blocks in colours well apart; block (3, 2) is half transparent where the kind
// keeps alpha.
constexpr int kBlock = 32;
Rgba blockColour(int bx, int by, bool grey, bool alpha) {
    Rgba c{uint8_t(30 + bx * 70), uint8_t(40 + by * 90), uint8_t((bx + by) % 2 ? 220 : 50), 255};
    if (grey) c.g = c.b = c.r;
    if (alpha && bx == 3 && by == 2) c.a = 128;
    return c;
}

std::vector<uint8_t> grid(bool grey, bool alpha) {
    return fixtures::makePixels(4 * kBlock, 3 * kBlock,
                                [&](int x, int y) { return blockColour(x / kBlock, y / kBlock, grey, alpha); });
}

struct Kind {
    const char* name;  // the file's name: its ending is not what decides the reader
    Format format;
    bool grey, alpha;
    int tolerance;
    std::function<bool(const std::string&, const std::vector<uint8_t>&)> write;
};

std::vector<Kind> everyKind() {
    using fixtures::JpegKind;
    using fixtures::PngKind;
    const int W = 4 * kBlock, H = 3 * kBlock;
    const auto jpeg = [=](JpegKind k) {
        return [=](const std::string& p, const std::vector<uint8_t>& px) { return fixtures::writeJpegKind(p, W, H, px, k, 92); };
    };
    const auto png = [=](PngKind k) {
        return [=](const std::string& p, const std::vector<uint8_t>& px) { return fixtures::writePngKind(p, W, H, px, k); };
    };
    return {
        {"baseline.jpg", Format::Jpeg, false, false, 14, jpeg(JpegKind::Baseline)},
        {"progressive.jpeg", Format::Jpeg, false, false, 14, jpeg(JpegKind::Progressive)},
        {"grey.jfif", Format::Jpeg, true, false, 14, jpeg(JpegKind::Gray)},
        {"adobe-cmyk.jpg", Format::Jpeg, false, false, 14, jpeg(JpegKind::AdobeCmyk)},
        {"a-jpeg-named.png", Format::Jpeg, false, false, 14, jpeg(JpegKind::Baseline)},
        {"rgba.png", Format::Png, false, true, 0, png(PngKind::Rgba8)},
        {"sixteen-bit.png", Format::Png, false, false, 0, png(PngKind::Rgb16)},
        {"palette-trns.png", Format::Png, false, true, 0, png(PngKind::PaletteTrns)},
        {"grey-alpha.png", Format::Png, true, true, 0, png(PngKind::GrayAlpha)},
        {"interlaced.png", Format::Png, false, true, 0, png(PngKind::Interlaced)},
        {"a-png-named.jpg", Format::Png, false, true, 0, png(PngKind::Rgba8)},
        {"lossy.webp", Format::Webp, false, true, 16,
         [=](const std::string& p, const std::vector<uint8_t>& px) { return fixtures::writeWebp(p, W, H, px, false, 95); }},
        {"lossless.webp", Format::Webp, false, true, 0,
         [=](const std::string& p, const std::vector<uint8_t>& px) { return fixtures::writeWebp(p, W, H, px, true); }},
        {"animated.webp", Format::Webp, false, true, 0,
         [=](const std::string& p, const std::vector<uint8_t>& px) {
             // The second frame is black: only the first may show.
             return fixtures::writeAnimatedWebp(p, W, H, {px, fixtures::makePixels(W, H, [](int, int) { return Rgba{0, 0, 0, 255}; })});
         }},
        {"plain.bmp", Format::Bmp, false, false, 0,
         [=](const std::string& p, const std::vector<uint8_t>& px) { return fixtures::writeBmp(p, W, H, px); }},
        {"plain.tga", Format::Tga, false, true, 0,
         [=](const std::string& p, const std::vector<uint8_t>& px) { return fixtures::writeTga(p, W, H, px); }},
    };
}

TEST(PictureReaders, EveryKindDecodesWithItsColoursWholeAndReduced) {
    ScratchFolder s;
    for (const Kind& k : everyKind()) {
        SCOPED_TRACE(k.name);
        // Kinds without alpha are written opaque, and checked so.
        const bool alpha = k.alpha;
        ASSERT_TRUE(k.write(s.file(k.name), grid(k.grey, alpha)));
        Opened o(s.file(k.name));
        ASSERT_TRUE(o.probed);
        EXPECT_EQ(o.info.format, k.format);
        EXPECT_EQ(o.info.width, 4 * kBlock);
        EXPECT_EQ(o.info.height, 3 * kBlock);
        EXPECT_EQ(o.info.orientation, 1);

        // Reduced by 8: JPEG decodes at 1/8 in the DCT domain, the others box-reduce by 4 (twice
        // the detail asked for). Whole, every block shows its colour at its centre.
        for (double reduce : {1.0, 8.0}) {
            SCOPED_TRACE("reduce " + std::to_string(reduce));
            pictures::Reduced p;
            ASSERT_TRUE(o.decode(p, reduce));
            const int step = reduce == 1.0 ? 1 : k.format == Format::Jpeg ? 8 : 4;
            EXPECT_EQ(p.width, 4 * kBlock / step);
            EXPECT_EQ(p.height, 3 * kBlock / step);
            EXPECT_DOUBLE_EQ(p.scaleX, step);
            EXPECT_FALSE(p.partial);
            for (int by = 0; by < 3; ++by)
                for (int bx = 0; bx < 4; ++bx) {
                    const Rgba want = blockColour(bx, by, k.grey, alpha);
                    const Rgba got = at(p, (bx * kBlock + kBlock / 2) / step, (by * kBlock + kBlock / 2) / step);
                    EXPECT_TRUE(near(got, want, k.tolerance + (reduce > 1 ? 2 : 0)))
                        << "block " << bx << "," << by << ": " << show(got) << " want " << show(want);
                }
        }
    }
}

TEST(PictureReaders, FilesCutShortShowTheRowsThatArrived) {
    ScratchFolder s;
    const int W = 96, H = 512;
    // Rows change colour every 64 rows, so that what arrived can be told from what did not.
    const auto pixels = fixtures::makePixels(W, H, [](int x, int y) {
        return Rgba{uint8_t(40 + (y / 64) * 25), uint8_t(200 - (y / 64) * 20), uint8_t(x), 255};
    });
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> write;
        double keep;     // share of the file kept
        bool lastRows;  // whether the last rows still show (a later scan of a progressive file)
    };
    const Case cases[] = {
        {"baseline.jpg", [&](const std::string& p) { return fixtures::writeJpegKind(p, W, H, pixels, fixtures::JpegKind::Baseline); },
         0.5, false},
        {"progressive.jpg",
         [&](const std::string& p) { return fixtures::writeJpegKind(p, W, H, pixels, fixtures::JpegKind::Progressive); }, 0.8,
         true},
        {"rows.png", [&](const std::string& p) { return fixtures::writePngKind(p, W, H, pixels, fixtures::PngKind::Rgba8, 0); },
         0.5, false},
        {"lossy.webp", [&](const std::string& p) { return fixtures::writeWebp(p, W, H, pixels, false, 90); }, 0.6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = s.file(c.name);
        ASSERT_TRUE(c.write(path));
        fs::resize_file(path, static_cast<uintmax_t>(fs::file_size(path) * c.keep));
        Opened o(path);
        ASSERT_TRUE(o.probed);
        pictures::Reduced p;
        ASSERT_TRUE(o.decode(p));
        ASSERT_EQ(p.width, W);
        ASSERT_EQ(p.height, H);
        EXPECT_EQ(p.partial, !c.lastRows);
        EXPECT_TRUE(near(at(p, 50, 10), Rgba{40, 200, 50, 255}, 16)) << show(at(p, 50, 10));
        if (c.lastRows)
            EXPECT_EQ(at(p, 50, H - 1).a, 255);
        else
            EXPECT_EQ(at(p, 50, H - 1).a, 0) << "a row that never arrived shows " << show(at(p, 50, H - 1));
    }
    // Nothing at all after the header: no picture.
    const std::string header = s.file("header.png");
    ASSERT_TRUE(fixtures::writePngKind(header, W, H, pixels, fixtures::PngKind::Rgba8));
    fs::resize_file(header, 40);
    Opened o(header);
    pictures::Reduced p;
    EXPECT_FALSE(o.probed && o.decode(p));
}

TEST(PictureReaders, DecodesFollowTheSizeAskedFor) {
    ScratchFolder s;
    const auto photo = [](int x, int y) { return Rgba{uint8_t(x * 7), uint8_t(y * 3), uint8_t((x ^ y) & 255), 255}; };
    ASSERT_TRUE(fixtures::writeJpegRows(
        s.file("photo.jpg"), 4000, 3000, [&](int y, uint8_t* row) {
            for (int x = 0; x < 4000; ++x) {
                const Rgba c = photo(x, y);
                row[x * 4] = c.r, row[x * 4 + 1] = c.g, row[x * 4 + 2] = c.b, row[x * 4 + 3] = 255;
            }
        }, fixtures::JpegKind::Baseline, 80));
    Opened o(s.file("photo.jpg"));
    ASSERT_TRUE(o.probed);
    struct Case {
        const char* what;
        double reduce;
        pictures::Rect region;
        int width, height;  // of the decode
    };
    const Case cases[] = {
        {"a 320 preview: 1/8 in the DCT domain", 4000.0 / 320, {}, 500, 375},
        {"a 1440 x 1080 detail: 1/2", 4000.0 / 1440, {}, 2000, 1500},
        {"a sixteenth of the picture at full size: its columns and rows only", 1.0, {1000, 750, 2000, 1500}, 0, 750},
        {"a 40-pixel thumbnail: 1/8, then boxes of 6", 100.0, {}, 84, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pictures::Reduced p;
        ASSERT_TRUE(o.decode(p, c.reduce, {}, c.region));
        if (c.width > 0) {
            EXPECT_EQ(p.width, c.width);
        }
        EXPECT_EQ(p.height, c.height);
        if (c.region.width() > 0) {
            // Cropped to whole blocks around the region: far less than the full width.
            EXPECT_TRUE(p.covers(c.region.x0, c.region.y0, c.region.x1, c.region.y1));
            EXPECT_LT(p.width, 1100);
        }
    }

    // A picture 3 wide and 327 682 tall reduced for its 8 x 320 preview: boxes of 512 rows bring
    // it to 640 rows before any resampling, whatever its height.
    const std::string tall = std::string(QUIRRA_SOURCE_DIR) + "/fuzz/corpus/picture/stb_image_resize-3x327682-bmp-slow.bmp";
    Opened t(tall);
    ASSERT_TRUE(t.probed);
    pictures::Reduced p;
    ASSERT_TRUE(t.decode(p, 3.0 / 8, {}, {}, 327682.0 / 320));
    EXPECT_EQ(p.width, 3);
    EXPECT_LE(p.height, 4 * 320);
}

TEST(PictureReaders, TheCancelCheckIsAskedWhileABigPictureDecodesAndResamples) {
    ScratchFolder s;
    const int W = 3000, H = 2000;
    // Grain everywhere, so that no reader gets the picture cheaply.
    const auto rows = [&](int y, uint8_t* row) {
        for (int x = 0; x < W; ++x) {
            const uint32_t n = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u);
            row[x * 4] = uint8_t(n >> 8), row[x * 4 + 1] = uint8_t(y), row[x * 4 + 2] = uint8_t(n >> 16), row[x * 4 + 3] = 255;
        }
    };
    ASSERT_TRUE(fixtures::writeJpegRows(s.file("big.jpg"), W, H, rows, fixtures::JpegKind::Baseline));
    ASSERT_TRUE(fixtures::writeJpegRows(s.file("big-progressive.jpg"), W, H, rows, fixtures::JpegKind::Progressive));
    ASSERT_TRUE(fixtures::writePngRows(s.file("big.png"), W, H, rows, fixtures::PngKind::Rgba8, 1));
    std::vector<uint8_t> pixels(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y) rows(y, &pixels[size_t(y) * W * 4]);
    ASSERT_TRUE(fixtures::writeWebp(s.file("big.webp"), W, H, pixels, false, 80));
    for (const char* name : {"big.jpg", "big-progressive.jpg", "big.png", "big.webp"}) {
        SCOPED_TRACE(name);
        Opened o(s.file(name));
        ASSERT_TRUE(o.probed);
        // Answered "go on" once, then "stop": the decode stops there, having asked twice.
        int asked = 0;
        pictures::Reduced p;
        EXPECT_FALSE(o.decode(p, 1.0, [&] { return ++asked >= 2; }));
        EXPECT_EQ(asked, 2);
        // Never stopped, it is asked several times along the way and finishes.
        asked = 0;
        ASSERT_TRUE(o.decode(p, 1.0, [&] { return ++asked < 0; }));
        EXPECT_GE(asked, 2);
    }
    // Reading a file into memory asks between slices: a slow drive does not hold the worker.
    {
        const std::string path = s.file("big.png");
        ASSERT_GT(fs::file_size(path), uintmax_t{4} << 20);  // more than one slice
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        pictures::Source source;
        int asked = 0;
        EXPECT_FALSE(source.open(f, fs::file_size(path), true, [&] { return ++asked >= 1; }));
        EXPECT_EQ(asked, 1);
        asked = 0;
        EXPECT_TRUE(source.open(f, fs::file_size(path), true, [&] { return ++asked < 0; }));
        EXPECT_GE(asked, 1);
        EXPECT_EQ(source.size(), fs::file_size(path));
        std::fclose(f);
    }
    // The resampler asks between its bands.
    pictures::Reduced whole;
    whole.width = W;
    whole.height = H;
    whole.pixels = pixels;
    std::vector<uint8_t> out(size_t(2000) * 1500 * 4);
    int asked = 0;
    EXPECT_FALSE(pictures::resample(whole, 0, 0, W, H, out.data(), 2000, 1500, [&] { return ++asked >= 2; }));
    EXPECT_EQ(asked, 2);
}

TEST(PictureReaders, BandsResampleAsOneResizeOfTheRectangle) {
    const int W = 1500, H = 4000;
    pictures::Reduced p;
    p.width = W;
    p.height = H;
    p.pixels = fixtures::makePixels(W, H, [](int x, int y) {
        return Rgba{uint8_t((x * 13) ^ (y * 7)), uint8_t(x + y), uint8_t(x * y), uint8_t(128 + ((x / 9 + y / 5) % 2) * 127)};
    });
    struct Case {
        double x0, y0, x1, y1;
        int width, height;
        bool bands;  // in several bands, with the cancel check between them
    };
    const Case cases[] = {
        {0, 0, W, H, 1000, 3000, true},           // shrinking
        {100, 250, 700, 1450, 1200, 2400, true},  // enlarging part of it
        // Enlarging where some output rows land on an input row, their filter that row alone,
        // and a band of the library's would begin at one of them: that band runs on with the
        // one before it.
        {0, 0, 906, 523, 1183, 1377, false},
        {0, 0, 1256, 241, 2040, 1289, false},
        {0, 0, 1500, 681, 2366, 2567, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> banded(size_t(c.width) * c.height * 4), whole(banded.size());
        int asked = 0;
        ASSERT_TRUE(pictures::resample(p, c.x0, c.y0, c.x1, c.y1, banded.data(), c.width, c.height, [&] {
            ++asked;
            return false;
        }));
        EXPECT_EQ(asked > 0, c.bands);
        // One resize of the rectangle alone (its edges clamped), as the plugin did in one go.
        const int ix0 = int(c.x0), iy0 = int(c.y0), iw = int(c.x1) - ix0, ih = int(c.y1) - iy0;
        ASSERT_TRUE(stbir_resize_uint8_srgb(p.pixels.data() + (size_t(iy0) * W + ix0) * 4, iw, ih, W * 4,
                                            whole.data(), c.width, c.height, c.width * 4, STBIR_RGBA));
        int worst = 0;
        for (size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, std::abs(int(whole[i]) - int(banded[i])));
        EXPECT_LE(worst, 1);
    }
}

TEST(PictureReaders, ACameraJpegsProbeSkipsWhatItDoesNotNeed) {
    // An Exif segment carrying 60 KB of maker notes and thumbnail, an ICC profile of 180 KB:
    // the size and the orientation come from a few kilobytes read, the rest is passed over.
    ScratchFolder folder;
    const std::string path = folder.file("camera.jpg");
    const auto pixels = fixtures::makePixels(64, 48, [](int x, int y) { return Rgba{uint8_t(x * 4), uint8_t(y * 5), 90, 255}; });
    ASSERT_TRUE(fixtures::writeCameraJpeg(path, 64, 48, pixels, 6, 60000, 180000));
    std::vector<uint8_t> bytes(fs::file_size(path));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    size_t sofEnd = 0;  // where the frame header ends
    for (size_t p = 2; p + 4 <= bytes.size() && sofEnd == 0; p += 2 + (size_t(bytes[p + 2]) << 8 | bytes[p + 3]))
        if (bytes[p + 1] == 0xC0) sofEnd = p + 2 + (size_t(bytes[p + 2]) << 8 | bytes[p + 3]);
    ASSERT_GT(sofEnd, 240000u);

    pictures::Source source;
    ASSERT_TRUE(source.open(f, bytes.size(), false));
    pictures::Info info;
    ASSERT_TRUE(pictures::probe(source, info));
    std::fclose(f);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);
    EXPECT_EQ(info.orientation, 6);
    EXPECT_LE(source.bytesRead(), 8192u) << "of " << sofEnd << " bytes up to the end of the frame header";

    // Held in memory, the same answer.
    pictures::Source memory;
    memory.openMemory(bytes.data(), bytes.size());
    pictures::Info again;
    ASSERT_TRUE(pictures::probe(memory, again));
    EXPECT_EQ(again.orientation, 6);
    EXPECT_EQ(again.width, 64);
}

TEST(PictureReaders, TheBoxReducerAveragesLightWeightedByAlpha) {
    struct Case {
        const char* what;
        std::vector<Rgba> row;  // one input row, reduced by its width
        Rgba want;
    };
    const Case cases[] = {
        {"black and white: half the light is sRGB 188, not 128", {{0, 0, 0, 255}, {255, 255, 255, 255}}, {188, 188, 188, 255}},
        {"a clear pixel lends no colour", {{255, 0, 0, 255}, {0, 0, 255, 0}}, {255, 0, 0, 128}},
        {"all clear", {{9, 9, 9, 0}, {200, 9, 9, 0}}, {0, 0, 0, 0}},
        {"one colour stays itself", {{17, 99, 201, 77}, {17, 99, 201, 77}, {17, 99, 201, 77}}, {17, 99, 201, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int w = static_cast<int>(c.row.size());
        pictures::Reduced out;
        pictures::BoxReducer reducer;
        ASSERT_TRUE(reducer.start(w, 1, w, 1, out));
        std::memcpy(reducer.row(), c.row.data(), c.row.size() * 4);
        reducer.commit();
        reducer.finish();
        ASSERT_EQ(out.width, 1);
        EXPECT_TRUE(near(at(out, 0, 0), c.want, 1)) << show(at(out, 0, 0));
    }
    // Boxes that run past the edge average what they have; rows that never came count as clear.
    pictures::Reduced out;
    pictures::BoxReducer reducer;
    ASSERT_TRUE(reducer.start(3, 3, 2, 2, out));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) std::memcpy(reducer.row() + x * 4, "\x64\x64\x64\xff", 4);
        reducer.commit();
    }
    reducer.finishMissing(out);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 2);
    EXPECT_TRUE(near(at(out, 1, 0), Rgba{100, 100, 100, 255}, 0)) << show(at(out, 1, 0));
    EXPECT_EQ(at(out, 0, 1).a, 0);
    EXPECT_TRUE(out.partial);
}

TEST(PictureReaders, TurnedPicturesAreTurnedAtTheirReducedSize) {
    ScratchFolder s;
    const int B = 64;
    const auto stored = fixtures::makePixels(4 * B, 3 * B, [&](int x, int y) { return blockColour(x / B, y / B, false, false); });
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const std::string path = s.file("o" + std::to_string(o) + ".jpg");
        ASSERT_TRUE(fixtures::writeJpegKind(path, 4 * B, 3 * B, stored, fixtures::JpegKind::Baseline, 92, o));
        Opened opened(path);
        ASSERT_TRUE(opened.probed);
        ASSERT_EQ(opened.info.orientation, o);
        pictures::Reduced p;
        ASSERT_TRUE(opened.decode(p, 4.0));
        const bool turned = o >= 5;
        ASSERT_EQ(p.width, (turned ? 3 : 4) * B / 4);
        ASSERT_EQ(p.height, (turned ? 4 : 3) * B / 4);
        // Upright block (bx, by) shows the stored block the orientation maps it to.
        auto index = fixtures::makePixels(4, 3, [](int x, int y) { return Rgba{uint8_t(x), uint8_t(y), 0, 255}; });
        int w = 4, h = 3;
        pictures::orientPixels(index, w, h, o);
        for (int by = 0; by < h; ++by)
            for (int bx = 0; bx < w; ++bx) {
                const uint8_t* m = &index[(by * w + bx) * 4];
                const Rgba want = blockColour(m[0], m[1], false, false);
                const Rgba got = at(p, bx * B / 4 + B / 8, by * B / 4 + B / 8);
                EXPECT_TRUE(near(got, want, 14)) << "block " << bx << "," << by << ": " << show(got);
            }
    }
}

TEST(PictureReaders, InputsThatBrokeTheOldDecoderDecodeOrFailCleanly) {
    // A DHT segment whose counts add up past 256 wrote past stb_image's table; libjpeg-turbo
    // refuses it. Under the sanitizers, this test is what shows it stays in bounds.
    Opened o(std::string(QUIRRA_SOURCE_DIR) + "/fuzz/corpus/picture/stb_image-dht-counts-over-256.jpg");
    pictures::Reduced p;
    if (o.probed) {
        EXPECT_EQ(o.info.format, Format::Jpeg);
        const bool decoded = o.decode(p);
        EXPECT_TRUE(!decoded || p.pixels.size() == size_t(p.width) * p.height * 4);
    }
}

}  // namespace
}  // namespace quirra
