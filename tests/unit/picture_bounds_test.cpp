// Small files that say they hold huge pictures: each is refused from its header, or decoded
// within bounds (an interlaced PNG summed pass by pass into its reduced size), both by the readers
// alone and through the folder document that prepares pictures ahead; a JPEG of too many scans is
// refused whether it is held in memory or read as it goes. Real pictures of the same kinds decode
// as they did: an interlaced PNG exactly as the same pixels stored row by row, a progressive JPEG
// (24 megapixels) exactly as the baseline one of the same pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tools/make_pictures.h"
#include "../test_files.h"
#include "picture_test_support.h"
#include "doc/folder_doc.h"
#include "pictures/picture.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using testfiles::ScratchFolder;
using testpictures::Opened;

constexpr int64_t kMB = 1000000;

// The picture of a folder holding only it, drawn whole for a 1920 x 1080 output.
struct Drawn {
    bool listed = false;
    PictureFault fault = PictureFault::None;
    bool drawn = false;
    bool fails = false;  // FolderDoc::pageFails afterwards
    int width = 0, height = 0;
    int64_t peakDecodeBytes = 0;
};

Drawn drawInFolder(const std::string& path) {
    Drawn d;
    auto opened = FolderDoc::open(path, 0, 0);
    FolderDoc* doc = opened.first.get();
    if (doc == nullptr || doc->pageCount() != 1) return d;
    d.listed = true;
    const PictureEntry& entry = doc->pictures()[0];
    d.fault = entry.fault;
    if (entry.width > 0 && entry.height > 0) {
        const double scale = std::min(1920.0 / entry.width, 1080.0 / entry.height);
        RenderRequest request;
        request.kind = 1;
        request.width = std::max(1, static_cast<int>(std::lround(entry.width * scale)));
        request.height = std::max(1, static_cast<int>(std::lround(entry.height * scale)));
        PageBitmap bitmap;
        d.drawn = doc->renderPage(request, bitmap, {});
        d.width = bitmap.width;
        d.height = bitmap.height;
    }
    d.fails = doc->pageFails(0);
    d.peakDecodeBytes = doc->peakDecodeBytes();
    return d;
}

TEST(PictureBounds, SmallFilesOfHugePicturesAreRefusedOrDecodedWithinBounds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool refused;       // from the header, by the probe and by the decoder
        int64_t maxBytes;   // when decoded: the most the folder document may count for it
    };
    const Case cases[] = {
        // Rows of 160 million pixels (640 MB of R, G, B, A each, and libpng's own two).
        {"wide.png", fx::makeFlatPng(160000000, 1, 8, 0, false), true, 0},
        {"wider.png", fx::makeFlatPng(65537, 2, 8, 0, false), true, 0},
        {"widest-allowed.png", fx::makeFlatPng(65536, 2, 8, 0, false), false, 4 * kMB},
        // stb_image would hold the whole picture, more than once for a TGA.
        {"header.tga", fx::makeTgaHeader(16000, 10000), true, 0},
        {"header.bmp", fx::makeBmpHeader(16000, 10000), true, 0},
        {"header.psd", fx::makePsdHeader(16000, 10000), true, 0},
        // libjpeg would hold every coefficient of the picture: 950 MB.
        {"header.jpg", fx::makeProgressiveJpegHeader(12600, 12600), true, 0},
        // 10000 scans, and 320 MB of coefficients.
        {"bomb.jpg", fx::makeJpegScanBomb(16000, 10000, 10000), true, 0},
        // 635 MB at full size; summed into its reduced boxes instead.
        {"interlaced.png", fx::makeFlatPng(12600, 12600, 1, 0, true), false, 200 * kMB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const std::string path = folder.file(c.name);
        ASSERT_FALSE(c.bytes.empty());
        ASSERT_LT(c.bytes.size(), size_t{200000});  // small files, all of them
        ASSERT_TRUE(fx::writeBytes(path, c.bytes));

        {
            Opened held(path, true);
            ASSERT_TRUE(held.probed);
            EXPECT_EQ(pictures::decodable(held.info, FolderDoc::kMaxPixels), !c.refused);
            pictures::Reduced out;
            const bool decoded = held.decode(out, std::max(held.info.width / 1920.0, held.info.height / 1080.0));
            EXPECT_EQ(decoded, !c.refused);
            if (decoded) {
                EXPECT_LE(static_cast<int64_t>(out.bytes()) + out.workBytes, c.maxBytes);
                EXPECT_LE(out.width, 4 * 1920);
                EXPECT_LE(out.height, 4 * 1080);
            }
        }

        const Drawn d = drawInFolder(path);
        ASSERT_TRUE(d.listed);
        if (c.refused) {
            // Known not to draw before any decode: the card, passed over in auto play.
            EXPECT_EQ(d.fault, PictureFault::TooLarge);
            EXPECT_FALSE(d.drawn);
            EXPECT_TRUE(d.fails);
            EXPECT_EQ(d.peakDecodeBytes, 0);
        } else {
            EXPECT_EQ(d.fault, PictureFault::None);
            EXPECT_TRUE(d.drawn);
            EXPECT_FALSE(d.fails);
            EXPECT_GT(d.peakDecodeBytes, 0);
            EXPECT_LE(d.peakDecodeBytes, c.maxBytes);
        }
    }
}

TEST(PictureBounds, AJpegOfMoreScansThanTheLimitIsRefusedHeldOrReadAsItGoes) {
    ScratchFolder folder;
    struct Case {
        int scans;
        bool decodes;
    };
    for (const Case c : {Case{pictures::kMaxJpegScans, true}, Case{pictures::kMaxJpegScans + 1, false},
                         Case{10000, false}}) {
        SCOPED_TRACE(c.scans);
        const std::string path = folder.file("bomb-" + std::to_string(c.scans) + ".jpg");
        ASSERT_TRUE(fx::writeBytes(path, fx::makeJpegScanBomb(640, 480, c.scans)));
        for (const bool held : {true, false}) {
            SCOPED_TRACE(held ? "held in memory" : "read as it goes");
            Opened opened(path, held);
            ASSERT_TRUE(opened.probed);
            ASSERT_EQ(opened.source.memory() != nullptr, held);
            // The header alone cannot tell: its scans come after it.
            EXPECT_TRUE(pictures::decodable(opened.info, FolderDoc::kMaxPixels));
            pictures::Reduced out;
            EXPECT_EQ(opened.decode(out, 1.0), c.decodes);
            if (c.decodes) {
                EXPECT_EQ(out.width, 640);
            }
        }
    }
    // In a folder the refused one fails as a damaged picture does, from its first decode on.
    ScratchFolder one;
    ASSERT_TRUE(fx::writeBytes(one.file("bomb.jpg"), fx::makeJpegScanBomb(640, 480, pictures::kMaxJpegScans + 1)));
    const Drawn d = drawInFolder(one.file("bomb.jpg"));
    EXPECT_FALSE(d.drawn);
    EXPECT_TRUE(d.fails);
}

void expectSamePixels(const pictures::Reduced& a, const pictures::Reduced& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_DOUBLE_EQ(a.x0, b.x0);
    EXPECT_DOUBLE_EQ(a.y0, b.y0);
    EXPECT_DOUBLE_EQ(a.scaleX, b.scaleX);
    EXPECT_DOUBLE_EQ(a.scaleY, b.scaleY);
    EXPECT_EQ(a.partial, b.partial);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    size_t differing = 0, first = a.pixels.size();
    for (size_t i = 0; i < a.pixels.size(); ++i)
        if (a.pixels[i] != b.pixels[i]) {
            if (differing++ == 0) first = i;
        }
    EXPECT_EQ(differing, size_t{0}) << "first at byte " << first;
}

// Colours and alpha that change from pixel to pixel, so that a pixel summed into the wrong box,
// or a pass's column misplaced, shows.
fx::Rgba photoColour(int x, int y) {
    return fx::Rgba{uint8_t((x * 7 + y * 3) ^ (x / 13)), uint8_t(128 + 100 * std::sin(x * 0.05 + y * 0.03)),
                    uint8_t((y * 5) ^ (x / 9)), uint8_t(x % 17 == 0 ? 0 : 255 - (x + 2 * y) % 160)};
}

TEST(PictureBounds, AnInterlacedPngDecodesExactlyAsTheSamePixelsStoredRowByRow) {
    // Every pass is short of the picture's edge somewhere: 8n + 5 by 8n + 3.
    const int w = 1213, h = 811;
    const auto pixels = fx::makePixels(w, h, photoColour);
    ScratchFolder folder;
    const std::string rows = folder.file("rows.png"), passes = folder.file("passes.png");
    ASSERT_TRUE(fx::writePngKind(rows, w, h, pixels, fx::PngKind::Rgba8));
    ASSERT_TRUE(fx::writePngKind(passes, w, h, pixels, fx::PngKind::Interlaced));
    struct Ask {
        const char* what;
        double reduce;
        pictures::Rect region;
    };
    const Ask asks[] = {
        {"full size", 1.0, {}},
        {"boxes of 3 x 3", 6.5, {}},
        {"boxes of 20 x 20 (wide sums)", 40.0, {}},
        {"a region at odd corners, full size", 1.0, {101, 37, 733, 602}},
        {"a region at odd corners, boxes of 2 x 2", 4.2, {3, 5, 1210, 806}},
    };
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.what);
        Opened byRows(rows, true), byPasses(passes, true);
        ASSERT_TRUE(byRows.probed && byPasses.probed);
        pictures::Reduced expected, got;
        ASSERT_TRUE(byRows.decode(expected, a.reduce, {}, a.region));
        ASSERT_TRUE(byPasses.decode(got, a.reduce, {}, a.region));
        expectSamePixels(got, expected);
        // Sums are held for boxes only; the full-size decode writes its pixels straight in.
        if (got.scaleX > 1) {
            EXPECT_GT(got.workBytes, 0);
        } else {
            EXPECT_EQ(got.workBytes, 0);
        }
    }
}

TEST(PictureBounds, A24MegapixelProgressiveJpegDecodesExactlyAsItsBaselineTwin) {
    // Progressive coding reorders the same quantized coefficients: with every scan read, the
    // pixels are the baseline file's to the bit. 24 megapixels of 4:2:0 hold 72 MB of coefficients.
    const int w = 6000, h = 4000;
    ScratchFolder folder;
    const fx::RowSource source = [](int y, uint8_t* row) {
        for (int x = 0; x < 6000; ++x) {
            const fx::Rgba c = photoColour(x, y);
            row[x * 4 + 0] = c.r, row[x * 4 + 1] = c.g, row[x * 4 + 2] = c.b, row[x * 4 + 3] = 255;
        }
    };
    const std::string baseline = folder.file("camera.jpg"), progressive = folder.file("progressive.jpg");
    ASSERT_TRUE(fx::writeJpegRows(baseline, w, h, source, fx::JpegKind::Baseline));
    ASSERT_TRUE(fx::writeJpegRows(progressive, w, h, source, fx::JpegKind::Progressive));
    {
        Opened p(progressive, true);
        ASSERT_TRUE(p.probed);
        EXPECT_GT(p.info.wholeBytes, 70 * kMB);
        EXPECT_TRUE(pictures::decodable(p.info, FolderDoc::kMaxPixels));
    }
    const double fit = std::max(w / 1920.0, h / 1080.0);
    for (const double reduce : {fit, 1.0}) {
        SCOPED_TRACE(reduce);
        // Full size for a region: a view zoomed in.
        const pictures::Rect region = reduce == 1.0 ? pictures::Rect{2000, 1500, 2600, 1900} : pictures::Rect{};
        Opened b(baseline, true), p(progressive, true);
        ASSERT_TRUE(b.probed && p.probed);
        pictures::Reduced expected, got;
        ASSERT_TRUE(b.decode(expected, reduce, {}, region));
        ASSERT_TRUE(p.decode(got, reduce, {}, region));
        expectSamePixels(got, expected);
        EXPECT_EQ(expected.workBytes, 0);
        EXPECT_GT(got.workBytes, 70 * kMB);
    }
    // And both through the folder document, for a 1920 x 1080 output.
    for (const std::string& path : {baseline, progressive}) {
        ScratchFolder one;
        fs::copy_file(path, one.file("photo.jpg"));
        const Drawn d = drawInFolder(one.file("photo.jpg"));
        EXPECT_TRUE(d.drawn);
        EXPECT_EQ(d.width, 1620);
        EXPECT_EQ(d.height, 1080);
    }
}

}  // namespace
}  // namespace quirra
