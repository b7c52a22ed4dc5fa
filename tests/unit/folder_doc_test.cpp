// The picture-folder document on real files: listing and order, headers and EXIF orientation,
// decoding, resampling and the decode cache. Pictures are made in a scratch folder at test time;
// the shared real-world set is checked against its manifest when it is there.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../tools/make_pictures.h"
#include "doc/folder_doc.h"
#include "doc/worker.h"
#include "pdf_test_support.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;
using fixtures::Rgba;

// A scratch folder that makes small pictures and other files in itself.
class Scratch : public pdftest::ScratchFolder {
public:
    // A small picture of one colour; the kind follows the name's ending.
    std::string picture(const std::string& name, int w = 8, int h = 6, Rgba c = {200, 100, 50, 255}) const {
        const auto pixels = fixtures::makePixels(w, h, [&](int, int) { return c; });
        const std::string path = file(name);
        const std::string lower = fs::path(name).extension().string();
        bool ok;
        if (lower == ".jpg" || lower == ".JPG" || lower == ".jpeg")
            ok = fixtures::writeJpeg(path, w, h, pixels);
        else if (lower == ".bmp")
            ok = fixtures::writeBmp(path, w, h, pixels);
        else
            ok = fixtures::writePng(path, w, h, pixels);
        EXPECT_TRUE(ok) << path;
        return path;
    }
    void text(const std::string& name, const std::string& content) const {
        FILE* f = std::fopen(file(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    void setTime(const std::string& name, time_t seconds) const {
        const utimbuf t{seconds, seconds};
        ASSERT_EQ(utime(file(name).c_str(), &t), 0);
    }
};

std::vector<std::string> names(const FolderDoc& doc) {
    std::vector<std::string> out;
    for (int i = 0; i < doc.pageCount(); ++i) out.push_back(doc.pageName(i));
    return out;
}

std::unique_ptr<FolderDoc> openFolder(const std::string& anyPath, int order = 0, int seed = 1) {
    auto opened = FolderDoc::open(anyPath, order, seed);
    EXPECT_EQ(opened.second, DocError::Ok) << anyPath;
    return std::move(opened.first);
}

// Refreshes until the list changes, at most twice: a file new since the first listing joins at
// the first listing that sees it when its structure says it is whole, at the second when its
// format tells nothing. True when it changed.
bool settles(FolderDoc& doc) { return doc.refresh() || doc.refresh(); }

using pdftest::request;

Rgba pixelAt(const PageBitmap& b, int x, int y) {
    const uint8_t* p = b.pixels.data() + (size_t(y) * b.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

bool near(Rgba a, Rgba b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}

std::string show(Rgba c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

TEST(FolderOrder, NaturalCompare) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"img2.jpg", "IMG10.jpg", -1},  // numbers by value, letters without case
        {"a01.jpg", "a1.jpg", -1},      // equal numbers: the bytes decide
        {"a1.jpg", "a01.jpg", 1},
        {"photo 3.gif", "photo 20.gif", -1},
        {"b2c9.png", "b2c10.png", -1},
        {"x007", "x7", -1},
        {"x0010", "x9", 1},
        {"Apple.png", "apple.png", -1},  // same up to case: byte order, upper case first
        {"abc", "abcd", -1},             // ends first
        {"", "a", -1},
        {"a", "", 1},
        {"", "", 0},
        {"same.jpg", "same.jpg", 0},
        {"99999999999999999999", "100000000000000000000", -1},  // longer than any integer type
    };
    for (const Case& c : cases) EXPECT_EQ(naturalCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(FolderOrder, ListingRulesAndTheFourOrders) {
    Scratch s;
    // The five-name example: only a.jpg and b.PNG are pictures to show; the WebP and JFIF
    // endings count too (the file's bytes, a PNG's here, decide how it is read), HEIC does not.
    s.picture("b.PNG");
    s.picture("a.jpg");
    s.picture("c.webp");
    s.picture("d.JFIF");
    s.picture("e.heic");
    s.picture(".hidden.jpg");
    s.text("notes.txt", "not a picture");
    s.text("empty.jpg", "");
    fs::create_directory(s.file("folder.png"));  // folders never count
    auto listed = openFolder(s.file("a.jpg"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"a.jpg", "b.PNG", "c.webp", "d.JFIF"}));
    PageBitmap b;
    EXPECT_TRUE(listed->renderPage(request(2, 4, 3), b, nullptr));

    Scratch t;
    for (const char* n : {"IMG10.jpg", "img2.jpg", "a1.png", "a01.png", "c.bmp"}) t.picture(n);
    t.setTime("IMG10.jpg", 1000);
    t.setTime("img2.jpg", 3000);
    t.setTime("a1.png", 2000);
    t.setTime("a01.png", 2000);  // tie with a1.png: name order holds
    t.setTime("c.bmp", 500);
    struct Case {
        int order;
        int seed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {FolderDoc::kName, 0, {"a01.png", "a1.png", "c.bmp", "img2.jpg", "IMG10.jpg"}},
        {FolderDoc::kOldestFirst, 0, {"c.bmp", "IMG10.jpg", "a01.png", "a1.png", "img2.jpg"}},
        {FolderDoc::kNewestFirst, 0, {"img2.jpg", "a01.png", "a1.png", "IMG10.jpg", "c.bmp"}},
        // MT19937 seeded with 12345 draws 3992670690, 3823185381, 1358822685, 561383553: swaps
        // 4<->0, 3<->1, 2<->0, 1<->1 of the name order, the same on every platform.
        {FolderDoc::kShuffle, 12345, {"c.bmp", "img2.jpg", "IMG10.jpg", "a1.png", "a01.png"}},
        {7, 0, {"a01.png", "a1.png", "c.bmp", "img2.jpg", "IMG10.jpg"}},  // unknown order: names
    };
    for (const Case& c : cases) {
        auto doc = openFolder(t.file("c.bmp"), c.order, c.seed);
        ASSERT_TRUE(doc);
        EXPECT_EQ(names(*doc), c.expected) << "order " << c.order;
        if (c.order == FolderDoc::kShuffle) {
            EXPECT_EQ(names(*openFolder(t.file("c.bmp"), c.order, c.seed)), c.expected);
        }
    }

    Scratch one;
    one.picture("only.png");
    EXPECT_EQ(names(*openFolder(one.file("only.png"), FolderDoc::kShuffle, 99)), (std::vector<std::string>{"only.png"}));
}

TEST(FolderOrder, OpeningCodes) {
    Scratch s;
    s.text("readme.txt", "nothing to show");
    fs::create_directory(s.file("empty"));
    struct Case {
        std::string path;
        DocError code;
        bool document;  // an empty document comes back, to be watched
    };
    const Case cases[] = {
        {s.file("readme.txt"), DocError::CannotOpen, true},  // chosen file there, no picture
        {s.file("empty") + "/", DocError::CannotOpen, true},  // an empty folder named by itself
        {s.file("missing.jpg"), DocError::FileNotFound, true},
        {s.file("gone/a.jpg"), DocError::FileNotFound, true},
        {"", DocError::FileNotFound, false},
        {"a.jpg", DocError::FileNotFound, false},  // no folder part: nothing to watch
    };
    for (const Case& c : cases) {
        auto opened = FolderDoc::open(c.path, 0, 1);
        EXPECT_EQ(opened.second, c.code) << c.path;
        ASSERT_EQ(opened.first != nullptr, c.document) << c.path;
        if (!opened.first) continue;
        // Empty, and every call safe.
        FolderDoc& doc = *opened.first;
        EXPECT_EQ(doc.pageCount(), 0);
        EXPECT_EQ(doc.pageSize(0), std::make_pair(1600.f, 900.f));
        EXPECT_EQ(doc.pageName(-1), "");
        EXPECT_EQ(doc.pageVersion(0), 0);
        EXPECT_FALSE(doc.pageFails(0));
        EXPECT_EQ(doc.findPage("a.jpg"), -1);
        EXPECT_TRUE(doc.arrivals().empty());
        EXPECT_EQ(doc.newestArrival(), -1);
        PageBitmap b;
        EXPECT_FALSE(doc.renderPage(request(0, 4, 3), b, nullptr));
        EXPECT_FALSE(doc.setPlayState(1, "a.jpg", true));
        EXPECT_FALSE(doc.refresh());
        doc.dropCaches();
    }
    // Through the document opener the folder kind never asks for the PDF engine.
    s.picture("now.png");
    OpenedDocument opened = openDocument(kDocKindFolder, s.file("missing.jpg"), "", 0, 1);
    EXPECT_EQ(opened.code, DocError::Ok);
    ASSERT_TRUE(opened.doc);
    EXPECT_EQ(opened.doc->pageCount(), 1);
    EXPECT_TRUE(opened.engineText.empty());
}

TEST(FolderOrder, KeepsTheNewestTwentyThousand) {
    Scratch s;
    const std::string original = s.picture("p00000.png", 2, 2);
    char name[32];
    for (int i = 1; i <= 20000; ++i) {
        std::snprintf(name, sizeof name, "p%05d.png", i);
        ASSERT_EQ(link(original.c_str(), s.file(name).c_str()), 0) << name;
    }
    // One file, so one time: the later name counts as the newer, in every order.
    for (int order : {FolderDoc::kName, FolderDoc::kOldestFirst}) {
        auto doc = openFolder(original, order);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->pageCount(), 20000);
        EXPECT_EQ(doc->pageName(0), "p00001.png") << order;
        EXPECT_EQ(doc->pageName(19999), "p20000.png") << order;
        EXPECT_EQ(doc->findPage("p00000.png"), -1) << order;
        EXPECT_EQ(doc->pageSize(19999), std::make_pair(2.f, 2.f));
        EXPECT_EQ(doc->probeCount(), 20000) << "the picture left out is not read";
    }
}

// Hand-made JPEG starts: the start marker, then the segments given.
std::vector<uint8_t> jpegStart(std::initializer_list<std::vector<uint8_t>> segments) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02});
    return out;
}

// An Exif APP1 whose first IFD holds `count` entries (at most `written` of them present), the
// orientation tag at entry `at` (or none when at < 0).
std::vector<uint8_t> exifWithEntries(uint32_t count, int written, int at, int value) {
    std::vector<uint8_t> seg;
    const int count8 = static_cast<int>(count & 0xFFFF);
    for (int b : std::initializer_list<int>{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
                                           count8 >> 8, count8 & 0xFF})
        seg.push_back(static_cast<uint8_t>(b));
    for (int i = 0; i < written; ++i) {
        const int tag = i == at ? 274 : 270;
        for (int b : {tag >> 8, tag & 0xFF, 0, 3, 0, 0, 0, 1, value >> 8, value & 0xFF, 0, 0})
            seg.push_back(static_cast<uint8_t>(b));
    }
    seg[2] = uint8_t((seg.size() - 2) >> 8);
    seg[3] = uint8_t(seg.size() - 2);
    return seg;
}

TEST(ExifOrientation, HandMadeSegments) {
    const std::vector<uint8_t> app0 = {0xFF, 0xE0, 0x00, 0x07, 'J', 'F', 'I', 'F', 0};
    const std::vector<uint8_t> xmp = {0xFF, 0xE1, 0x00, 0x12, 'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.',
                                      'a', 'd', 'o', 'b', 'e', '.'};
    // The Exif segment claims more bytes than the data holds.
    std::vector<uint8_t> runsPast = {0xFF, 0xD8};
    const auto exif = fixtures::exifSegment(6, false);
    runsPast.insert(runsPast.end(), exif.begin(), exif.end() - 6);

    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int expected;
    };
    const Case cases[] = {
        {"big-endian 6", jpegStart({fixtures::exifSegment(6, false)}), 6},
        {"little-endian 8", jpegStart({fixtures::exifSegment(8, true)}), 8},
        {"after APP0 and a non-Exif APP1", jpegStart({app0, xmp, fixtures::exifSegment(3, true)}), 3},
        {"value 9 counts as 1", jpegStart({fixtures::exifSegment(9, false)}), 1},
        {"value 0 counts as 1", jpegStart({fixtures::exifSegment(0, true)}), 1},
        {"entry count 0", jpegStart({exifWithEntries(0, 1, 0, 6)}), 1},
        {"tag at entry 3 of 1000", jpegStart({exifWithEntries(1000, 520, 3, 5)}), 5},
        {"tag at entry 515 of 600: only 512 looked at", jpegStart({exifWithEntries(600, 520, 515, 5)}), 1},
        {"count beyond the segment", jpegStart({exifWithEntries(40, 3, -1, 5)}), 1},
        {"segment runs past the data", runsPast, 1},
        {"not a JPEG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 1},
        {"too short", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, 1},
        {"byte order mark unknown", [] {
             auto seg = fixtures::exifSegment(6, false);
             seg[10] = 'X';
             return jpegStart({seg});
         }(), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(pictures::exifOrientation(c.data.data(), c.data.size()), c.expected) << c.what;
}

TEST(ExifOrientation, PixelsTurnUprightForEveryOrientation) {
    // A 4 x 3 picture whose pixel (x, y) holds x in red and y in green.
    const auto source = fixtures::makePixels(4, 3, [](int x, int y) { return Rgba{uint8_t(x), uint8_t(y), 0, 255}; });
    // Upright (x, y) reads the decoded pixel given by each orientation's mapping.
    struct Case {
        int orientation;
        int width, height;
        std::vector<std::pair<int, int>> firstRow;  // decoded (x, y) of the upright top row
    };
    const Case cases[] = {
        {1, 4, 3, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {2, 4, 3, {{3, 0}, {2, 0}, {1, 0}, {0, 0}}},
        {3, 4, 3, {{3, 2}, {2, 2}, {1, 2}, {0, 2}}},
        {4, 4, 3, {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
        {5, 3, 4, {{0, 0}, {0, 1}, {0, 2}}},
        {6, 3, 4, {{0, 2}, {0, 1}, {0, 0}}},  // top-left shows the decoded bottom-left
        {7, 3, 4, {{3, 2}, {3, 1}, {3, 0}}},
        {8, 3, 4, {{3, 0}, {3, 1}, {3, 2}}},
        {9, 4, 3, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
    };
    for (const Case& c : cases) {
        auto pixels = source;
        int w = 4, h = 3;
        pictures::orientPixels(pixels, w, h, c.orientation);
        ASSERT_EQ(w, c.width) << c.orientation;
        ASSERT_EQ(h, c.height) << c.orientation;
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(pixels[x * 4], c.firstRow[x].first) << "orientation " << c.orientation << " x " << x;
            EXPECT_EQ(pixels[x * 4 + 1], c.firstRow[x].second) << "orientation " << c.orientation << " x " << x;
        }
        // The bottom-right corner is the mapping's last pixel: every pixel moved, none was lost.
        std::map<int, int> seen;
        for (size_t i = 0; i < pixels.size(); i += 4) seen[pixels[i] * 16 + pixels[i + 1]]++;
        EXPECT_EQ(seen.size(), 12u) << c.orientation;
    }
}

// Block colours of a 4 x 3 grid, well apart so that JPEG keeps them recognisable.
Rgba blockColour(int bx, int by) {
    return Rgba{uint8_t(30 + bx * 70), uint8_t(30 + by * 90), uint8_t(bx * by % 2 ? 220 : 40), 255};
}

TEST(ExifOrientation, JpegFilesShowUprightWithTheirSizeTurned) {
    Scratch s;
    const int B = 24;  // block side
    const auto stored = fixtures::makePixels(4 * B, 3 * B, [&](int x, int y) { return blockColour(x / B, y / B); });
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const std::string name = "o" + std::to_string(o) + ".jpg";
        ASSERT_TRUE(fixtures::writeJpeg(s.file(name), 4 * B, 3 * B, stored, o, o % 2 == 0));
        auto doc = openFolder(s.file(name));
        ASSERT_TRUE(doc);
        const int i = doc->findPage(name);
        const bool turned = o >= 5;
        EXPECT_EQ(doc->pictures()[i].orientation, o);
        EXPECT_EQ(doc->pageSize(i), turned ? std::make_pair(3.f * B, 4.f * B) : std::make_pair(4.f * B, 3.f * B));

        // Rendered at its own size, each upright block shows the stored block the mapping names.
        PageBitmap bitmap;
        const int W = turned ? 3 : 4, H = turned ? 4 : 3;
        ASSERT_TRUE(doc->renderPage(request(i, W * B, H * B), bitmap, nullptr));
        auto pixels = fixtures::makePixels(4, 3, [](int x, int y) { return Rgba{uint8_t(x), uint8_t(y), 0, 255}; });
        int w = 4, h = 3;
        pictures::orientPixels(pixels, w, h, o);
        for (int by = 0; by < H; ++by)
            for (int bx = 0; bx < W; ++bx) {
                const uint8_t* m = &pixels[(by * W + bx) * 4];
                const Rgba want = blockColour(m[0], m[1]);
                const Rgba got = pixelAt(bitmap, bx * B + B / 2, by * B + B / 2);
                EXPECT_TRUE(near(got, want, 12)) << "block " << bx << "," << by << ": " << show(got) << " want "
                                                 << show(want);
            }
        std::error_code ignored;
        fs::remove(s.file(name), ignored);
    }
}

TEST(FolderRender, ResamplesInLinearLightAndPremultiplies) {
    Scratch s;
    // Black and white columns, and a half-transparent red picture.
    fixtures::writePng(s.file("a.png"), 2, 1, fixtures::makePixels(2, 1, [](int x, int) {
                           return x ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
                       }));
    fixtures::writePng(s.file("b.png"), 4, 4,
                       fixtures::makePixels(4, 4, [](int, int) { return Rgba{255, 0, 0, 128}; }));
    auto doc = openFolder(s.file("a.png"));
    ASSERT_TRUE(doc);
    PageBitmap grey;
    ASSERT_TRUE(doc->renderPage(request(0, 1, 1), grey, nullptr));
    EXPECT_FALSE(grey.bgra);
    // Half of the light is sRGB 188, not the 128 of averaging the stored values.
    EXPECT_NEAR(pixelAt(grey, 0, 0).r, 188, 3);

    PageBitmap red;
    ASSERT_TRUE(doc->renderPage(request(1, 2, 2), red, nullptr));
    EXPECT_TRUE(near(pixelAt(red, 1, 1), Rgba{128, 0, 0, 128}, 1)) << show(pixelAt(red, 1, 1));

    // A crop from 0.999 of a 10-pixel-wide picture reads its last column.
    fixtures::writePng(s.file("c.png"), 10, 2, fixtures::makePixels(10, 2, [](int x, int) {
                           return Rgba{uint8_t(x * 20), 50, 90, 255};
                       }));
    ASSERT_TRUE(settles(*doc));
    PageBitmap column;
    ASSERT_TRUE(doc->renderPage(request(2, 3, 2, 0.999f, 0.f, 1.f, 1.f), column, nullptr));
    EXPECT_TRUE(near(pixelAt(column, 0, 0), Rgba{180, 50, 90, 255}, 1)) << show(pixelAt(column, 0, 0));

    // Requests the document cannot serve leave the bitmap alone.
    PageBitmap untouched;
    untouched.width = 7;
    for (const RenderRequest& r : {request(-1, 4, 4), request(3, 4, 4), request(0, 0, 4), request(0, 4, 0)})
        EXPECT_FALSE(doc->renderPage(r, untouched, nullptr));
    EXPECT_EQ(untouched.width, 7);
    // A cancelled render reports failure.
    PageBitmap cancelled;
    EXPECT_FALSE(doc->renderPage(request(0, 4, 4), cancelled, [] { return true; }));
}

TEST(FolderRender, KeepsTheTwoLatestDecodes) {
    Scratch s;
    for (const char* n : {"A.png", "B.png", "C.png"}) s.picture(n, 16, 16);
    auto doc = openFolder(s.file("A.png"));
    ASSERT_TRUE(doc);
    PageBitmap b;
    for (int page : {0, 1, 2}) ASSERT_TRUE(doc->renderPage(request(page, 8, 8), b, nullptr));
    EXPECT_EQ(doc->decodedNames(), (std::vector<std::string>{"C.png", "B.png"}));
    ASSERT_TRUE(doc->renderPage(request(1, 4, 4, 0.5f, 0.5f, 1.f, 1.f), b, nullptr));  // B again: no decode
    EXPECT_EQ(doc->decodeCount(), 3);
    ASSERT_TRUE(doc->renderPage(request(0, 8, 8), b, nullptr));  // A decoded again
    EXPECT_EQ(doc->decodeCount(), 4);
    EXPECT_EQ(doc->decodedNames(), (std::vector<std::string>{"A.png", "B.png"}));
}

TEST(FolderRender, DecodesThatANewOneWouldPushOutGoBeforeItIsMade) {
    Scratch s;
    const auto smooth = fixtures::makePixels(2000, 1500, [](int x, int y) {
        return Rgba{uint8_t(x / 8), uint8_t(y / 6), 90, 255};
    });
    for (const char* n : {"A.png", "B.png"}) fixtures::writePng(s.file(n), 2000, 1500, smooth);
    auto doc = openFolder(s.file("A.png"));
    ASSERT_TRUE(doc);
    PageBitmap b;
    ASSERT_TRUE(doc->renderPage(request(0, 1448, 1086), b, nullptr));
    const int64_t one = doc->decodedBytes();
    ASSERT_GT(one, int64_t{8} << 20);
    // B's decode for the same size would leave no room for A's: A's goes first, and the two are
    // never held at once.
    ASSERT_TRUE(doc->renderPage(request(1, 1448, 1086), b, nullptr));
    EXPECT_EQ(doc->decodedNames(), (std::vector<std::string>{"B.png"}));
    EXPECT_LT(doc->peakDecodeBytes(), 2 * one);
}

TEST(FolderRender, APreviewAskedWithItsDetailDecodesOnceForBoth) {
    Scratch s;
    const auto gradient = fixtures::makePixels(400, 300, [](int x, int y) {
        return Rgba{uint8_t(x * 255 / 399), uint8_t(y * 255 / 299), uint8_t(128 + (x - y) / 8), 255};
    });
    ASSERT_TRUE(fixtures::writeJpeg(s.file("A.jpg"), 400, 300, gradient));
    s.picture("B.png", 400, 300);
    auto doc = openFolder(s.file("A.jpg"));
    ASSERT_TRUE(doc);
    PageBitmap preview, detail, alone;
    RenderRequest p = request(0, 40, 30);
    p.detailWidth = 200;
    p.detailHeight = 150;
    ASSERT_TRUE(doc->renderPage(p, preview, nullptr));
    ASSERT_TRUE(doc->renderPage(request(0, 200, 150), detail, nullptr));
    EXPECT_EQ(doc->decodeCount(), 1);
    // The same preview with no detail hint decodes for itself alone (at 1/8 here, against 1/2
    // above), and the detail then needs a decode of its own; both previews show the same.
    auto fresh = openFolder(s.file("A.jpg"));
    ASSERT_TRUE(fresh->renderPage(request(0, 40, 30), alone, nullptr));
    ASSERT_TRUE(fresh->renderPage(request(0, 200, 150), detail, nullptr));
    EXPECT_EQ(fresh->decodeCount(), 2);
    ASSERT_EQ(alone.pixels.size(), preview.pixels.size());
    double difference = 0;
    for (size_t i = 0; i < alone.pixels.size(); ++i) difference += std::abs(int(alone.pixels[i]) - int(preview.pixels[i]));
    EXPECT_LT(difference / double(alone.pixels.size()), 2.0);
    // A detail too large for the kept decodes' budget keeps the preview's decode small.
    RenderRequest big = request(1, 40, 30);
    big.detailWidth = 4000;
    big.detailHeight = 3000;
    ASSERT_TRUE(doc->renderPage(big, preview, nullptr));
    EXPECT_EQ(doc->decodeCount(), 2);
    ASSERT_TRUE(doc->renderPage(request(1, 200, 150), detail, nullptr));
    EXPECT_EQ(doc->decodeCount(), 3);
}

TEST(FolderRender, BadPicturesFailAloneAndTheFolderPlaysOn) {
    Scratch s;
    s.picture("1-good.png", 6, 4);
    s.text("2-text.jpg", "this is text with a picture's name");
    s.picture("3-topdown.bmp");  // replaced below by a top-down BMP
    const auto stripes = fixtures::makePixels(5, 4, [](int, int y) { return Rgba{uint8_t(y * 60), 0, 0, 255}; });
    ASSERT_TRUE(fixtures::writeBmp(s.file("3-topdown.bmp"), 5, 4, stripes, true));
    s.picture("4-vanishes.png", 6, 4);
    s.picture("5-truncated.png", 64, 64);
    s.picture("6-good.jpg", 6, 4);
    auto doc = openFolder(s.file("1-good.png"));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), 6);
    EXPECT_EQ(doc->pageSize(1), std::make_pair(1600.f, 900.f));  // no header: laid out 16:9
    EXPECT_EQ(doc->pageSize(2), std::make_pair(5.f, 4.f));       // top-down: a positive height

    // Edited after listing: one file goes, one is cut short.
    fs::remove(s.file("4-vanishes.png"));
    fs::resize_file(s.file("5-truncated.png"), 40);

    const bool expected[] = {true, false, true, false, false, true};
    for (int i = 0; i < 6; ++i) {
        PageBitmap b;
        EXPECT_EQ(doc->renderPage(request(i, 5, 4), b, nullptr), expected[i]) << doc->pageName(i);
    }
    PageBitmap rows;
    ASSERT_TRUE(doc->renderPage(request(2, 5, 4), rows, nullptr));
    EXPECT_LT(pixelAt(rows, 2, 0).r, 40);  // dark row at the top: decoded the right way up
    EXPECT_GT(pixelAt(rows, 2, 3).r, 140);
}

TEST(FolderRefresh, ReprobesOnlyNewOrChangedFiles) {
    Scratch s;
    for (const char* n : {"a.png", "b.png", "c.png"}) s.picture(n, 10, 5);
    auto doc = openFolder(s.file("a.png"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->probeCount(), 3);
    EXPECT_FALSE(doc->refresh());  // nothing changed
    EXPECT_EQ(doc->probeCount(), 3);

    // b.png gets a new time; a.png is made unreadable in place but keeps its time and size, so it
    // is not looked at again and keeps its known size.
    struct stat before {};
    ASSERT_EQ(stat(s.file("a.png").c_str(), &before), 0);
    {
        FILE* f = std::fopen(s.file("a.png").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fwrite("garbage!", 1, 8, f);
        std::fclose(f);
    }
    s.setTime("a.png", before.st_mtime);
    s.setTime("b.png", before.st_mtime + 100);
    ASSERT_TRUE(settles(*doc));
    EXPECT_EQ(doc->probeCount(), 4);  // b.png only, once
    EXPECT_EQ(doc->pageSize(0), std::make_pair(10.f, 5.f));
    EXPECT_FALSE(doc->refresh());
    EXPECT_EQ(doc->probeCount(), 4);

    // A removal is taken at once.
    std::filesystem::remove(s.file("c.png"));
    ASSERT_TRUE(doc->refresh());
    EXPECT_EQ(names(*doc), (std::vector<std::string>{"a.png", "b.png"}));
    s.picture("aa.png", 3, 3);
    ASSERT_TRUE(settles(*doc));
    EXPECT_EQ(names(*doc), (std::vector<std::string>{"a.png", "aa.png", "b.png"}));
    EXPECT_EQ(doc->probeCount(), 5);
    EXPECT_EQ(doc->pageSize(1), std::make_pair(3.f, 3.f));

    // Every picture removed: an empty list, the document stays usable; a failed listing changes nothing.
    for (const char* n : {"a.png", "aa.png", "b.png"}) fs::remove(s.file(n));
    ASSERT_TRUE(doc->refresh());
    EXPECT_EQ(doc->pageCount(), 0);
    EXPECT_EQ(doc->pageSize(0), std::make_pair(1600.f, 900.f));
    EXPECT_EQ(doc->pageName(0), "");
    s.picture("back.png");
    fs::rename(s.path(), s.path() + "-moved");
    EXPECT_FALSE(doc->refresh());
    fs::rename(s.path() + "-moved", s.path());
    EXPECT_TRUE(settles(*doc));
    EXPECT_EQ(names(*doc), (std::vector<std::string>{"back.png"}));
}

TEST(FolderRefresh, ArrivalsJoinOnceWholeAndTheNewestIsTheLatestWritten) {
    Scratch s;
    s.picture("a.png", 10, 5);
    s.picture("b.png", 10, 5);
    auto doc = openFolder(s.file("a.png"));
    ASSERT_TRUE(doc);
    struct stat first {};
    ASSERT_EQ(stat(s.file("a.png").c_str(), &first), 0);

    // A picture still being written: not listed while its size moves between listings.
    const std::string whole = s.picture("whole.png", 40, 30);
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove(whole);
    for (size_t part : {bytes.size() / 3, 2 * bytes.size() / 3}) {
        std::ofstream(s.file("c.png"), std::ios::binary) << bytes.substr(0, part);
        EXPECT_FALSE(doc->refresh()) << part;
        EXPECT_EQ(names(*doc), (std::vector<std::string>{"a.png", "b.png"}));
    }
    std::ofstream(s.file("c.png"), std::ios::binary) << bytes;
    ASSERT_TRUE(settles(*doc));
    EXPECT_EQ(names(*doc), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_EQ(doc->pageSize(2), std::make_pair(40.f, 30.f));
    EXPECT_EQ(doc->newestArrival(), 2);
    EXPECT_EQ(doc->arrivals(), (std::vector<int>{2}));
    EXPECT_EQ(doc->refreshMoves(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(doc->refresh());
    EXPECT_TRUE(doc->arrivals().empty()) << "arrivals are those of the last refresh";

    // Three arrivals at once, in the order they were written (equal times: by name); the newest
    // is the one written last, not the last name.
    s.picture("x.png");
    s.picture("y.png");
    s.picture("z.png");
    s.setTime("x.png", first.st_mtime + 50);
    s.setTime("y.png", first.st_mtime + 10);
    s.setTime("z.png", first.st_mtime + 10);
    ASSERT_TRUE(settles(*doc));
    EXPECT_EQ(names(*doc), (std::vector<std::string>{"a.png", "b.png", "c.png", "x.png", "y.png", "z.png"}));
    EXPECT_EQ(doc->arrivals(), (std::vector<int>{4, 5, 3}));
    EXPECT_EQ(doc->newestArrival(), 3);
    s.picture("m1.png");
    s.picture("m2.png");
    s.setTime("m1.png", first.st_mtime + 90);
    s.setTime("m2.png", first.st_mtime + 90);
    ASSERT_TRUE(settles(*doc));
    EXPECT_EQ(doc->arrivals(), (std::vector<int>{3, 4}));
    EXPECT_EQ(doc->pageName(doc->newestArrival()), "m2.png");
    // Where the pictures before stand now: two new names sort before x.png.
    EXPECT_EQ(doc->refreshMoves(), (std::vector<int>{0, 1, 2, 5, 6, 7}));

    // A rewrite of a listed picture keeps the old one in the list until the new one settles,
    // and is no arrival.
    s.picture("a.png", 20, 20);
    s.setTime("a.png", first.st_mtime + 200);
    ASSERT_TRUE(settles(*doc));
    EXPECT_EQ(doc->pageSize(0), std::make_pair(20.f, 20.f));
    EXPECT_EQ(doc->newestArrival(), -1);
    EXPECT_TRUE(doc->arrivals().empty());
}

// Lists folders through the system's enumeration, edited: the names in offline come as cloud
// placeholders, and the enumeration fails after failAfter entries (negative: never). The
// system's enumeration is restored when it goes.
class EditedListing {
public:
    explicit EditedListing(std::set<std::string> offline, int failAfter = -1) {
        setFolderEnumerationForTesting([offline, failAfter](const std::string& folder) -> FolderEnumeration {
            FolderEnumeration system = enumerateFolder(folder);
            if (!system) return {};
            auto given = std::make_shared<int>(0);
            return [system, offline, failAfter, given](FolderEntry& e) {
                if (failAfter >= 0 && *given >= failAfter) return FolderStep::Failed;
                const FolderStep step = system(e);
                if (step == FolderStep::Entry) {
                    ++*given;
                    e.offline = offline.count(e.name) > 0;
                }
                return step;
            };
        });
    }
    ~EditedListing() { setFolderEnumerationForTesting({}); }
    EditedListing(const EditedListing&) = delete;
    EditedListing& operator=(const EditedListing&) = delete;
};

TEST(FolderRefresh, AListingCutShortChangesNothing) {
    Scratch s;
    for (const char* n : {"a.png", "b.png", "c.png"}) s.picture(n, 10, 5);
    {
        // A folder whose first listing breaks off does not open with part of its pictures: it
        // opens empty, and lists them all, as an opening folder, once the listing goes through.
        std::pair<std::unique_ptr<FolderDoc>, DocError> opened;
        {
            EditedListing broken({}, 1);
            opened = FolderDoc::open(s.file("a.png"), FolderDoc::kName, 1);
        }
        ASSERT_TRUE(opened.first);
        EXPECT_EQ(opened.second, DocError::CannotOpen);
        EXPECT_EQ(opened.first->pageCount(), 0);
        ASSERT_TRUE(opened.first->refresh());
        EXPECT_EQ(names(*opened.first), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
        EXPECT_TRUE(opened.first->arrivals().empty());
    }
    auto doc = openFolder(s.file("a.png"));
    ASSERT_TRUE(doc);
    const int probes = doc->probeCount();

    // A share that drops out halfway, at each point, while a picture arrives and one goes.
    s.picture("d.png", 10, 5);
    fs::remove(s.file("b.png"));
    for (int failAfter = 0; failAfter <= 3; ++failAfter) {
        EditedListing broken({}, failAfter);
        EXPECT_FALSE(doc->refresh()) << failAfter;
        EXPECT_EQ(names(*doc), (std::vector<std::string>{"a.png", "b.png", "c.png"})) << failAfter;
    }
    EXPECT_EQ(doc->probeCount(), probes);

    // Whole again: the removal is taken at once, the arrival when it has settled.
    ASSERT_TRUE(doc->refresh());
    EXPECT_EQ(names(*doc).front(), "a.png");
    EXPECT_EQ(doc->findPage("b.png"), -1);
    if (doc->pageCount() < 3) {
        ASSERT_TRUE(doc->refresh());
    }
    EXPECT_EQ(names(*doc), (std::vector<std::string>{"a.png", "c.png", "d.png"}));
}

TEST(FolderRefresh, CloudPlaceholdersAreListedButNotReadUntilLocal) {
    Scratch s;
    s.picture("a.png", 10, 5);
    s.picture("b.png", 12, 4);
    s.picture("c.png", 6, 6);
    std::unique_ptr<FolderDoc> doc;
    {
        EditedListing cloud({"b.png", "c.png"});
        doc = openFolder(s.file("a.png"));
        ASSERT_TRUE(doc);
        EXPECT_EQ(names(*doc), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
        EXPECT_EQ(doc->probeCount(), 1);  // a.png only
        EXPECT_EQ(doc->pageSize(1), std::make_pair(1600.f, 900.f));
        PageBitmap b;
        EXPECT_FALSE(doc->renderPage(request(1, 6, 2), b, nullptr));
        EXPECT_EQ(doc->decodeCount(), 0);

        // Another file arrives: the placeholders are still not read.
        s.picture("d.png", 3, 3);
        ASSERT_TRUE(settles(*doc));
        EXPECT_EQ(doc->probeCount(), 2);
        EXPECT_EQ(doc->pageSize(2), std::make_pair(1600.f, 900.f));
    }
    // b.png is fetched, keeping its time and size, and a.png is freed to the cloud.
    const int64_t versionB = doc->pageVersion(1);
    {
        EditedListing cloud({"a.png", "c.png"});
        ASSERT_TRUE(doc->refresh());
        EXPECT_EQ(doc->probeCount(), 3);  // b.png only
        EXPECT_EQ(doc->pageSize(1), std::make_pair(12.f, 4.f));
        EXPECT_NE(doc->pageVersion(1), versionB);
        PageBitmap b;
        EXPECT_TRUE(doc->renderPage(request(1, 6, 2), b, nullptr));
        EXPECT_EQ(doc->decodeCount(), 1);
        EXPECT_FALSE(doc->renderPage(request(0, 5, 2), b, nullptr));
        EXPECT_EQ(doc->pageSize(0), std::make_pair(10.f, 5.f));  // its place keeps its known size
        EXPECT_EQ(doc->decodeCount(), 1);
        EXPECT_FALSE(doc->refresh());  // listed the same: nothing more happens
        EXPECT_EQ(doc->probeCount(), 3);
    }
}

TEST(FolderFiles, PicturesDeepInNestedFoldersListProbeAndOpen) {
    Scratch s;
    // Past the 260 characters that Windows paths stop at unless written in their long form.
    std::string folder = s.path();
    while (folder.size() < 300) {
        folder += "/nested folder " + std::to_string(folder.size());
        ASSERT_TRUE(fs::create_directory(folder)) << folder;
    }
    const auto pixels = fixtures::makePixels(9, 7, [](int, int) { return Rgba{30, 160, 90, 255}; });
    const std::string path = folder + "/deep picture.png";
    ASSERT_TRUE(fixtures::writePng(path, 9, 7, pixels));
    ASSERT_GT(path.size(), 300u);

    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(fileSize(path), static_cast<int64_t>(fs::file_size(path)));
    EXPECT_GT(fileModifiedTime(path), 0);
    auto doc = openFolder(path);
    ASSERT_TRUE(doc);
    EXPECT_EQ(names(*doc), (std::vector<std::string>{"deep picture.png"}));
    EXPECT_EQ(doc->pageSize(0), std::make_pair(9.f, 7.f));
    PageBitmap b;
    ASSERT_TRUE(doc->renderPage(request(0, 9, 7), b, nullptr));
    EXPECT_TRUE(near(pixelAt(b, 4, 3), Rgba{30, 160, 90, 255}, 2)) << show(pixelAt(b, 4, 3));
}

TEST(FolderRefresh, AShuffledFolderKeepsItsOrderPlacesArrivalsAheadAndReordersEachPass) {
    Scratch s;
    for (int i = 0; i < 10; ++i) s.picture("p" + std::to_string(i) + ".png");
    auto opened = FolderDoc::open(s.file("p0.png"), FolderDoc::kShuffle, 7);
    ASSERT_TRUE(opened.first);
    FolderDoc& doc = *opened.first;
    const std::vector<std::string> first = names(doc);

    // Shown: the fourth. Two arrivals land among the pictures not yet shown in this pass; the
    // rest keep their order.
    EXPECT_FALSE(doc.setPlayState(0, first[3], false));
    s.picture("new1.png");
    s.picture("new2.png");
    ASSERT_TRUE(settles(doc));
    std::vector<std::string> now = names(doc);
    ASSERT_EQ(now.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 4), std::vector<std::string>(first.begin(), first.begin() + 4));
    std::vector<std::string> without;
    for (const std::string& n : now)
        if (n.rfind("new", 0) != 0) without.push_back(n);
    EXPECT_EQ(without, first);

    // Followed arrivals: the newest right after the picture shown.
    EXPECT_FALSE(doc.setPlayState(0, now[5], true));
    s.picture("new3.png");
    s.setTime("new3.png", time(nullptr) + 30);
    ASSERT_TRUE(settles(doc));
    now = names(doc);
    EXPECT_EQ(now[6], "new3.png");
    EXPECT_EQ(doc.newestArrival(), 6);

    // Round again (the instance shows what was last): a new order, the shown picture first,
    // every picture once; the next pass orders them differently again.
    std::vector<std::string> before = now;
    for (int pass = 1; pass <= 2; ++pass) {
        const std::string shown = names(doc).back();
        EXPECT_TRUE(doc.setPlayState(pass, shown, false));
        ASSERT_TRUE(doc.refresh());
        const std::vector<std::string> order = names(doc);
        EXPECT_EQ(order.front(), shown);
        std::vector<std::string> a = order, b = before;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
        EXPECT_NE(order, before);
        before = order;
        EXPECT_FALSE(doc.refresh());  // ordered once per pass
    }
}

}  // namespace
}  // namespace quirra

