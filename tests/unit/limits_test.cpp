// The limits that keep a huge input from taking the show down: a page of 200000 points a side
// renders, at any zoom up to the per-side pixel limit; a picture over 160000000 pixels is
// refused from its header, before any pixel is decoded.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "doc/folder_doc.h"
#include "doc/platform.h"
#include "pictures/picture.h"
#include "pdf_test_support.h"

namespace quirra {
namespace {

using namespace pdftest;

// A 24-bit BMP header for w x h pixels and no pixel data at all: the decoder reads what is
// missing as zeros, so decoding it allocates and fills the whole picture.
std::string headerOnlyBmp(uint32_t w, uint32_t h) {
    std::string b;
    const auto u16 = [&](uint32_t v) { b += char(v & 255), b += char((v >> 8) & 255); };
    const auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    b += "BM";
    u32(54 + w * h * 3);  // the size the header claims
    u32(0);
    u32(54);
    u32(40);
    u32(w);
    u32(h);
    u16(1);
    u16(24);
    for (int i = 0; i < 6; ++i) u32(0);
    return b;
}

// Probes and decodes the whole picture at its full size.
bool decodes(const std::string& path, int64_t maxPixels, pictures::Reduced& pixels) {
    FILE* f = openForRead(path);
    if (f == nullptr) return false;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    pictures::Source source;
    pictures::Info info;
    bool ok = source.open(f, static_cast<uint64_t>(size), true) && pictures::probe(source, info) && source.rewind();
    pictures::DecodeAsk ask;
    ask.region = {0, 0, info.width, info.height};
    ask.maxPixels = maxPixels;
    ok = ok && pictures::decodeUpright(source, info, ask, {}, pixels);
    std::fclose(f);
    return ok;
}

TEST(Limits, PictureOverThePixelCapIsRefusedBeforeItIsDecoded) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    // The cap is on width x height, and a header-only file does decode when allowed.
    const std::string small = scratch.file("small.bmp");
    ASSERT_TRUE(fixtures::writeBytes(small, headerOnlyBmp(25, 40)));
    pictures::Reduced pixels;
    EXPECT_TRUE(decodes(small, 1000, pixels));
    EXPECT_EQ(pixels.width * pixels.height, 1000);
    EXPECT_FALSE(decodes(small, 999, pixels));
    EXPECT_TRUE(pixels.pixels.empty());

    // 10171 x 15731 = 160000001 pixels: 640 MB once decoded, from a 54-byte file.
    ASSERT_EQ(int64_t{10171} * 15731, FolderDoc::kMaxPixels + 1);
    ASSERT_TRUE(fixtures::writeBytes(scratch.file("a-huge.bmp"), headerOnlyBmp(10171, 15731)));
    ASSERT_TRUE(fixtures::writeBytes(scratch.file("b-small.bmp"), headerOnlyBmp(25, 40)));
    auto opened = FolderDoc::open(scratch.file("a-huge.bmp"), FolderDoc::kName, 1);
    ASSERT_EQ(opened.second, DocError::Ok);
    FolderDoc& folder = *opened.first;
    ASSERT_EQ(folder.pageCount(), 3);
    EXPECT_EQ(folder.pageSize(0), std::make_pair(10171.f, 15731.f));
    RenderRequest request;
    request.page = 0;
    request.width = 64;
    request.height = 100;
    request.cropRight = request.cropBottom = 1.f;
    PageBitmap bitmap;
    EXPECT_FALSE(folder.renderPage(request, bitmap, {}));
    EXPECT_EQ(folder.decodeCount(), 0);
    EXPECT_EQ(folder.peakDecodeBytes(), 0);
    // The folder plays on.
    request.page = 1;
    EXPECT_TRUE(folder.renderPage(request, bitmap, {}));
    EXPECT_EQ(folder.decodeCount(), 1);
}

TEST(Limits, PagesOfTwoHundredThousandPointsRenderAtTheirCappedSize) {
    ASSERT_TRUE(engine().ready) << engine().failureText;
    ScratchFolder scratch;
    for (double side : {200000.0, 300000.0}) {
        SCOPED_TRACE(side);
        fixtures::FixtureDoc doc;
        fixtures::FixturePage page;
        page.width = page.height = side;
        page.paper = 0x3366CC;
        page.number = 0;
        doc.pages.push_back(page);  // the red marker: the top-left tenth of each side
        const std::string path = scratch.file("huge-" + std::to_string(int(side)) + ".pdf");
        ASSERT_TRUE(fixtures::writePdf(path, doc));
        auto pdf = openPdf(path);
        ASSERT_NE(pdf, nullptr);
        EXPECT_EQ(pdf->pageSize(0), std::make_pair(200000.f, 200000.f));

        struct Shot {
            const char* what;
            float left, top, span;
            bool renders;
            int r, g, b;  // colour of the whole bitmap
        };
        const Shot shots[] = {
            {"whole page: the marker", 0.f, 0.f, 1.f, true, 0xFF, 0, 0},
            {"ten million pixels a side, in the marker", 0.f, 0.f, 2e-5f, true, 0xFF, 0, 0},
            {"ten million pixels a side, on the paper", 0.5f, 0.5f, 2e-5f, true, 0x33, 0x66, 0xCC},
            {"beyond the pixel limit a side", 0.5f, 0.5f, 2e-6f, false, 0, 0, 0},
        };
        for (const Shot& s : shots) {
            SCOPED_TRACE(s.what);
            PageBitmap bitmap;
            const bool whole = s.span == 1.f;
            const bool ok = pdf->renderPage(request(0, 200, 200, s.left, s.top, s.left + s.span, s.top + s.span), bitmap, {});
            ASSERT_EQ(ok, s.renders);
            if (!ok) continue;
            const Bgra probe = whole ? pixelAt(bitmap, 5, 5) : pixelAt(bitmap, 100, 100);
            EXPECT_NEAR(probe.r, s.r, 2);
            EXPECT_NEAR(probe.g, s.g, 2);
            EXPECT_NEAR(probe.b, s.b, 2);
            if (whole) {
                const Bgra paper = pixelAt(bitmap, 150, 150);
                EXPECT_NEAR(paper.r, 0x33, 2);
                EXPECT_NEAR(paper.b, 0xCC, 2);
            }
        }
    }
}

}  // namespace
}  // namespace quirra
