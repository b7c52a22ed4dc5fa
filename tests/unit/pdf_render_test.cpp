// Rendering pages with the real engine: paper, premultiplied transparency, crops, slices and
// cancellation, the page cache, and pages that cannot be loaded.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "doc/platform.h"
#include "pdf_test_support.h"

namespace quirra {
namespace {

using namespace pdftest;
using fixtures::FixtureDoc;
using fixtures::FixturePage;

// GoogleTest builds a new fixture object for each test, so each test gets its own scratch folder,
// while the engine is whatever PdfEngine::ensure() hands out. A fatal failure in SetUp keeps the
// test body from running.
class PdfRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(engine().ready) << engine().failureText;
    }
    // ASSERT macros can't be used here because they return void from the enclosing function. A
    // failed write or open is therefore only recorded, and the caller must stop on a null result
    // itself.
    std::unique_ptr<PdfDoc> make(const std::string& name, const FixtureDoc& doc) {
        const std::string path = scratch.file(name);
        EXPECT_TRUE(fixtures::writePdf(path, doc));
        auto pdf = openPdf(path);
        EXPECT_NE(pdf, nullptr) << name;
        return pdf;
    }
    ScratchFolder scratch;
};

// With paper, marker and number switched off nothing is painted, so the pixels a test sees are the
// renderer's own background plus whatever the test adds to the page.
FixturePage blankPage(double width, double height) {
    FixturePage page;
    page.width = width;
    page.height = height;
    page.drawPaper = false;
    page.marker = false;
    page.number = 0;
    return page;
}

TEST_F(PdfRenderTest, EmptyPageIsWhitePaperOrFullyTransparent) {
    FixtureDoc doc;
    doc.pages.push_back(blankPage(200, 100));
    auto pdf = make("blank.pdf", doc);
    ASSERT_NE(pdf, nullptr);
    // Both modes run on the same open document, so the second pass also shows that the background
    // follows the request and not the earlier render.
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        PageBitmap bitmap;
        ASSERT_TRUE(pdf->renderPage(request(0, 64, 32, 0, 0, 1, 1, transparent), bitmap, {}));
        EXPECT_EQ(bitmap.width, 64);
        EXPECT_EQ(bitmap.height, 32);
        EXPECT_TRUE(bitmap.bgra);
        // The size is settled before the pixels are looked at, because all_of over an empty buffer
        // would pass: 64 x 32 pixels of 4 bytes make 8192.
        ASSERT_EQ(bitmap.pixels.size(), 64u * 32u * 4u);
        // One byte value is enough for both cases, since opaque white is FF in all four channels
        // and premultiplied clear is 00 in all four.
        const uint8_t expected = transparent ? 0x00 : 0xFF;
        EXPECT_TRUE(std::all_of(bitmap.pixels.begin(), bitmap.pixels.end(), [&](uint8_t v) { return v == expected; }));
    }
}

TEST_F(PdfRenderTest, ColoursArriveInBgraOrder) {
    FixtureDoc doc;
    FixturePage page;
    page.width = 400;
    page.height = 200;
    // Red, green and blue all differ in both colours, so swapped channels can't go unnoticed:
    // exchanging red and blue would turn 1F4E79 into 794E1F.
    page.paper = 0x1F4E79;
    page.markerColour = 0xFF8000;
    page.number = 0;
    doc.pages.push_back(page);
    auto pdf = make("colours.pdf", doc);
    ASSERT_NE(pdf, nullptr);
    PageBitmap bitmap;
    // One pixel per point, so positions on the page and in the bitmap are the same numbers.
    ASSERT_TRUE(pdf->renderPage(request(0, 400, 200), bitmap, {}));
    // The marker is 10% of the shorter side (20 px) in the top-left corner; paper elsewhere.
    const Bgra marker = pixelAt(bitmap, 5, 5);
    EXPECT_EQ(marker.r, 0xFF);
    EXPECT_EQ(marker.g, 0x80);
    EXPECT_EQ(marker.b, 0x00);
    EXPECT_EQ(marker.a, 0xFF);
    const Bgra paper = pixelAt(bitmap, 300, 150);
    EXPECT_EQ(paper.r, 0x1F);
    EXPECT_EQ(paper.g, 0x4E);
    EXPECT_EQ(paper.b, 0x79);
    EXPECT_EQ(paper.a, 0xFF);
}

TEST_F(PdfRenderTest, TransparentRenderIsPremultiplied) {
    // Pure red triangles on no paper; their slanted edges cover pixels partly. Premultiplied,
    // red equals alpha everywhere; straight alpha would leave red at 255 on the edges.
    FixtureDoc doc;
    FixturePage page = blankPage(100, 100);
    page.fillerShapes = 40;
    page.fillerColour = 0xFF0000;
    doc.pages.push_back(page);
    auto pdf = make("red.pdf", doc);
    ASSERT_NE(pdf, nullptr);
    PageBitmap bitmap;
    ASSERT_TRUE(pdf->renderPage(request(0, 300, 300, 0, 0, 1, 1, true), bitmap, {}));
    int partial = 0, solid = 0;
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            const Bgra p = pixelAt(bitmap, x, y);
            // Fatal on purpose: the first wrong pixel ends the test, where a non-fatal check could
            // report up to 90000 of them.
            ASSERT_EQ(p.r, p.a) << x << "," << y;
            ASSERT_EQ(p.g, 0);
            ASSERT_EQ(p.b, 0);
            // The comparison adds 0 or 1. The two counts guard the loop above, which an entirely
            // clear bitmap would satisfy with red and alpha both 0.
            partial += p.a > 0 && p.a < 255;
            solid += p.a == 255;
        }
    }
    EXPECT_GT(partial, 0) << "slanted edges should cover pixels partly";
    EXPECT_GT(solid, 0);
}

TEST_F(PdfRenderTest, CropLandsWhereTheWholePageHasIt) {
    // A page with detail everywhere: paper, filler shapes, marker and number.
    FixtureDoc doc;
    FixturePage page;
    page.width = 400;
    page.height = 500;
    page.paper = 0xDDE8F0;
    page.fillerShapes = 300;
    page.number = 47;
    doc.pages.push_back(page);
    auto pdf = make("detail.pdf", doc);
    ASSERT_NE(pdf, nullptr);

    for (bool transparent : {false, true}) {
        PageBitmap whole;
        // Two pixels per point in both directions; the crops below keep this zoom so that they can
        // be compared pixel for pixel.
        ASSERT_TRUE(pdf->renderPage(request(0, 800, 1000, 0, 0, 1, 1, transparent), whole, {}));
        // The whole page fills the bitmap: the 40-point marker spans 80 pixels at this zoom.
        EXPECT_EQ(pixelAt(whole, 77, 77).r, 255);
        EXPECT_EQ(pixelAt(whole, 77, 77).g, 0);
        EXPECT_NE(pixelAt(whole, 83, 83).g, 0);
        struct Crop {
            float left, top, right, bottom;
            int width, height;  // the crop's share of the 800 x 1000 whole page
        };
        // Each size is the crop's fraction times the whole page. The second crop is 0.5 of 800
        // wide and 0.25 of 1000 high, so 400 x 250. A size that doesn't match its fractions would
        // change the zoom and make the comparison meaningless.
        const Crop crops[] = {
            {0.25f, 0.25f, 0.75f, 0.75f, 400, 500},
            {0.1f, 0.3f, 0.6f, 0.55f, 400, 250},
            {0.f, 0.f, 0.5f, 0.5f, 400, 500},
            {0.75f, 0.9f, 1.f, 1.f, 200, 100},
        };
        for (const Crop& c : crops) {
            SCOPED_TRACE(std::to_string(c.left) + " " + std::to_string(c.top) + (transparent ? " transparent" : ""));
            PageBitmap part;
            ASSERT_TRUE(pdf->renderPage(request(0, c.width, c.height, c.left, c.top, c.right, c.bottom, transparent),
                                        part, {}));
            // Fractions such as 0.9f are not exact in binary, so the product is rounded;
            // truncating a value just under a whole number would misalign the comparison by one
            // pixel. The second crop starts at 80, 300.
            const int offsetX = static_cast<int>(std::lround(c.left * 800));
            const int offsetY = static_cast<int>(std::lround(c.top * 1000));
            int differing = 0, worst = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const Bgra a = pixelAt(part, x, y);
                    const Bgra b = pixelAt(whole, x + offsetX, y + offsetY);
                    const int d = std::max({std::abs(a.b - b.b), std::abs(a.g - b.g), std::abs(a.r - b.r),
                                            std::abs(a.a - b.a)});
                    // A pixel counts once its worst channel is off by more than 2. The allowance
                    // is a thousandth of the crop: 200 pixels for 400 x 500, 20 for 200 x 100.
                    differing += d > 2;
                    worst = std::max(worst, d);
                }
            }
            // Antialiasing may differ by a step at a few edge pixels, never by a shift.
            EXPECT_LE(differing, c.width * c.height / 1000) << "worst difference " << worst;
        }
    }
}

TEST_F(PdfRenderTest, RotatedPagesRenderUpright) {
    // The marker sits in the top-left corner of the unrotated page; /Rotate turns it clockwise.
    FixtureDoc doc;
    // The page index is also the number of quarter turns, which the corner check below relies on.
    for (int rotate : {0, 90, 180, 270}) {
        FixturePage page;
        page.width = 200;
        page.height = 300;
        page.rotate = rotate;
        page.number = 0;
        doc.pages.push_back(page);
    }
    auto pdf = make("rotated.pdf", doc);
    ASSERT_NE(pdf, nullptr);
    struct Corner {
        int x, y;
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const auto size = pdf->pageSize(i);
        const int w = static_cast<int>(size.first), h = static_cast<int>(size.second);
        PageBitmap bitmap;
        ASSERT_TRUE(pdf->renderPage(request(i, w, h), bitmap, {}));
        // Clockwise from the top left, so page i must show its marker at corner i: page 1, turned
        // by 90, at the top right. The points lie 5 pixels in from the edges, well inside a marker
        // 20 pixels wide; w - 6 is 5 short of the last column, w - 1.
        const Corner corners[4] = {{5, 5}, {w - 6, 5}, {w - 6, h - 6}, {5, h - 6}};
        for (int k = 0; k < 4; ++k) {
            const Bgra p = pixelAt(bitmap, corners[k].x, corners[k].y);
            // White also has red at 255, so green and blue must be 0 before the marker is
            // recognised.
            const bool red = p.r == 255 && p.g == 0 && p.b == 0;
            // Checks the other three corners too: a marker in the wrong place fails twice, once
            // where it is and once where it should be.
            EXPECT_EQ(red, k == i) << "corner " << k;
        }
    }
}

TEST_F(PdfRenderTest, RequestsThatCannotBeRenderedLeaveTheBitmapAlone) {
    auto pdf = make("deck.pdf", fixtures::makeDeck(2, 100, 100));
    ASSERT_NE(pdf, nullptr);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        RenderRequest request;
    };
    // The deck has pages 0 and 1, so 2 is the first index past the end.
    const Case cases[] = {
        {"page -1", request(-1, 10, 10)},
        {"page past the end", request(2, 10, 10)},
        {"width 0", request(0, 0, 10)},
        {"height 0", request(0, 10, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageBitmap bitmap;
        // Recognisable contents, 3 x 1 pixels in 12 bytes of 7, show whether a refused request
        // resized or overwrote the caller's bitmap.
        bitmap.width = 3;
        bitmap.height = 1;
        bitmap.pixels.assign(12, 7);
        EXPECT_FALSE(pdf->renderPage(c.request, bitmap, {}));
        EXPECT_EQ(bitmap.width, 3);
        EXPECT_EQ(bitmap.pixels, std::vector<uint8_t>(12, 7));
    }
    // Zooms beyond 20000000 pixels per page side fail, among them a crop of zero width.
    const Case tooDeep[] = {
        {"zero-width crop", request(0, 100, 100, 0.5f, 0.f, 0.5f, 1.f)},
        {"zero-height crop", request(0, 100, 100, 0.f, 0.2f, 1.f, 0.2f)},
        {"inverted crop", request(0, 100, 100, 0.8f, 0.f, 0.2f, 1.f)},
        {"21000000 pixels across", request(0, 2100, 10, 0.f, 0.f, 0.0001f, 1.f)},
        {"NaN crop", request(0, 10, 10, nan, 0.f, 1.f, 1.f)},
    };
    // The zoom is the bitmap side divided by the crop's share: 2100 / 0.0001 is 21000000, and a
    // zero share has no finite result. An inverted crop gives a negative share. NaN compares false
    // with any limit, so a plain "greater than" test would let it through.
    for (const Case& c : tooDeep) {
        SCOPED_TRACE(c.name);
        PageBitmap bitmap;
        EXPECT_FALSE(pdf->renderPage(c.request, bitmap, {}));
    }
    EXPECT_EQ(pdf->pageLoadCount(), 0) << "nothing above needs the page";
    PageBitmap deep;
    // 1900 / 0.0001 is 19000000, just under the limit, so the refusals above are not simply a
    // rejection of tiny crops.
    EXPECT_TRUE(pdf->renderPage(request(0, 1900, 10, 0.f, 0.f, 0.0001f, 1.f), deep, {})) << "19000000 across is fine";
}

TEST_F(PdfRenderTest, CacheKeepsTheThreeMostRecentPages) {
    // This call writes the file the sequences reopen by name; no page is rendered through this
    // first document.
    auto pdf = make("deck.pdf", fixtures::makeDeck(6, 50, 50));
    ASSERT_NE(pdf, nullptr);
    struct Case {
        const char* name;
        std::vector<int> pages;
        int loads;
    };
    // A fresh document per sequence, so each starts with an empty cache.
    const Case cases[] = {
        {"same page again", {0, 0, 0}, 1},
        {"back after two others", {0, 1, 2, 0}, 3},
        {"back after three others", {0, 1, 2, 3, 0}, 5},
        {"use keeps a page fresh", {0, 1, 2, 0, 3, 0, 1}, 5},
        {"four times with four others between", {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}, 10},
    };
    // Traced for "use keeps a page fresh": 0, 1 and 2 load, 0 is found and becomes the newest, 3
    // loads and pushes out 1, 0 is found again, 1 loads: 5 loads. Dropping the oldest loaded page
    // instead would lose 0 and give 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = openPdf(scratch.file("deck.pdf"));
        ASSERT_NE(fresh, nullptr);
        for (int page : c.pages) {
            PageBitmap bitmap;
            // Only loads are counted here, so the bitmaps are tiny to keep the renders cheap.
            ASSERT_TRUE(fresh->renderPage(request(page, 8, 8), bitmap, {}));
        }
        EXPECT_EQ(fresh->pageLoadCount(), c.loads);
    }
}

TEST_F(PdfRenderTest, PagesThatCannotBeLoadedFailEveryTime) {
    // Three pages of which the middle one is a kid the file does not hold.
    const std::string path = scratch.file("broken-kid.pdf");
    ASSERT_TRUE(fixtures::writeBytes(path, fixtures::makeLyingPageTreePdf("PxP", 3)));
    auto pdf = openPdf(path);
    ASSERT_NE(pdf, nullptr);
    // The missing kid still counts as a page, so index 1 is within range and its failure comes
    // from the load.
    ASSERT_EQ(pdf->pageCount(), 3);
    for (int round = 0; round < 3; ++round) {
        PageBitmap bitmap;
        EXPECT_FALSE(pdf->renderPage(request(1, 32, 32), bitmap, {}));
    }
    EXPECT_EQ(pdf->pageLoadCount(), 3) << "a failed load is not cached: each render asks again";
    // The neighbours are rendered after the failures, showing that a bad page doesn't spoil the
    // document for the others.
    for (int page : {0, 2}) {
        PageBitmap bitmap;
        EXPECT_TRUE(pdf->renderPage(request(page, 32, 32), bitmap, {})) << "page " << page;
    }
}

// A page slow enough to need many slices.
FixtureDoc slowDoc() {
    FixtureDoc doc;
    FixturePage page;
    page.width = 960;
    page.height = 540;
    // The cancel test needs at least three pauses from this page. Fewer shapes, or a much faster
    // renderer, would make that test fail without any fault in cancelling.
    page.fillerShapes = 12000;
    doc.pages.push_back(page);
    return doc;
}

TEST_F(PdfRenderTest, CancelCheckIsAskedBetweenSlicesAndStopsTheRender) {
    auto pdf = make("slow.pdf", slowDoc());
    ASSERT_NE(pdf, nullptr);
    const RenderRequest detail = request(0, 1920, 1080);

    PageBitmap reference;
    ASSERT_TRUE(pdf->renderPage(detail, reference, {}));

    // Never cancelled: asked once per slice, slices at least 12 ms apart, same picture.
    std::vector<double> asked;
    PageBitmap sliced;
    // The callback's answer is "stop?": false lets the render go on, true abandons it.
    ASSERT_TRUE(pdf->renderPage(detail, sliced, [&] {
        asked.push_back(nowSeconds());
        return false;
    }));
    // Also keeps the loop below from passing with nothing to compare.
    ASSERT_GE(asked.size(), 3u) << "this page should take several slices";
    for (size_t i = 1; i < asked.size(); ++i) {
        // Only a lower bound, with half a millisecond of slack for timing; a slice may run longer
        // on a busy machine.
        EXPECT_GE(asked[i] - asked[i - 1], PdfDoc::kSliceSeconds - 0.0005) << "slice " << i;
    }
    // Pausing must leave no trace, so the pixels are compared byte for byte with no tolerance.
    EXPECT_TRUE(sliced.pixels == reference.pixels);

    // Cancelled at the first pause: nothing more is rendered, the check is not asked again.
    int calls = 0;
    PageBitmap cancelled;
    EXPECT_FALSE(pdf->renderPage(detail, cancelled, [&] {
        ++calls;
        return true;
    }));
    EXPECT_EQ(calls, 1);

    // Cancelled at the third pause.
    calls = 0;
    // Answers false, false, true. It depends on the page pausing at least three times, which the
    // uncancelled run above established.
    EXPECT_FALSE(pdf->renderPage(detail, cancelled, [&] { return ++calls == 3; }));
    EXPECT_EQ(calls, 3);

    // The page stays usable after an abandoned render.
    PageBitmap again;
    EXPECT_TRUE(pdf->renderPage(detail, again, {}));
    EXPECT_TRUE(again.pixels == reference.pixels);
    // Five renders, two of them abandoned, share a single load: cancelling does not drop the page
    // from the cache.
    EXPECT_EQ(pdf->pageLoadCount(), 1);
}

}  // namespace
}  // namespace quirra
