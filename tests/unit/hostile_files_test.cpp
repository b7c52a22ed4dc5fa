// The writers of hostile PDFs: files a few hundred bytes long that are well formed, open with the
// page they were made with, and exhaust the engine only once their page is parsed or drawn. The
// ones made to explode (a form drawing itself, a chain of 40 forms) are never drawn here; the
// slow ones only at sizes where they are quick, and the chain at a length where it is small.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "pdf_test_support.h"
#include "../../tools/make_pictures.h"

namespace quirra {
namespace {

using namespace pdftest;

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(fixtures::writeBytes(path, bytes)) << path;
}

// A solid 64 x 48 JPEG of the given colour, as libjpeg-turbo writes it.
std::vector<uint8_t> solidJpeg(const ScratchFolder& scratch, fixtures::JpegKind kind, fixtures::Rgba colour) {
    const std::string path = scratch.file("solid.jpg");
    const std::vector<uint8_t> pixels = fixtures::makePixels(64, 48, [&](int, int) { return colour; });
    EXPECT_TRUE(fixtures::writeJpegKind(path, 64, 48, pixels, kind, 95));
    return readFile(path);
}

// Every cross-reference entry points at its object's header and startxref at the table; a
// stream's /Length is the count of its bytes (a reader that repairs the file would hide either).
void expectExactCrossReferences(const std::string& bytes) {
    const size_t startxref = bytes.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const size_t table = std::stoul(bytes.substr(startxref + 10));
    ASSERT_EQ(bytes.compare(table, 5, "xref\n"), 0);
    const size_t count = std::stoul(bytes.substr(bytes.find(' ', table) + 1));
    size_t entry = bytes.find('\n', bytes.find('\n', table) + 1) + 1;  // past "xref" and "0 N"
    for (size_t object = 1; object < count; ++object) {
        entry += 20;
        const size_t offset = std::stoul(bytes.substr(entry, 10));
        const std::string header = std::to_string(object) + " 0 obj\n";
        ASSERT_EQ(bytes.compare(offset, header.size(), header), 0) << "object " << object;
        const size_t end = bytes.find("endobj", offset);
        const size_t stream = bytes.find("stream\n", offset);
        if (stream < end) {
            const size_t length = std::stoul(bytes.substr(bytes.find("/Length ", offset) + 8));
            const std::string after = bytes.substr(stream + 7 + length, 10);
            EXPECT_TRUE(after.rfind("endstream", 0) == 0 || after.rfind("\nendstream", 0) == 0) << "object " << object;
        }
    }
}

TEST(HostileFiles, WellFormedSmallAndOpenWithTheirPage) {
    ScratchFolder scratch;
    ASSERT_TRUE(engine().ready) << engine().failureText;
    const std::vector<uint8_t> jpeg = solidJpeg(scratch, fixtures::JpegKind::Progressive, {200, 40, 40, 255});
    const std::vector<uint8_t> grey = solidJpeg(scratch, fixtures::JpegKind::Gray, {90, 90, 90, 255});
    struct Case {
        const char* name;
        std::string bytes;
        size_t maxBytes;
        float width, height;
    };
    const Case cases[] = {
        {"recursive form", fixtures::recursiveFormPdf(), 1000, 612, 792},
        {"chain of 40 forms", fixtures::formChainPdf(40), 8 * 1024, 612, 792},
        {"chain of one form", fixtures::formChainPdf(1), 1000, 612, 792},
        {"Type 4 shading", fixtures::type4ShadingPdf(), 2 * 1024, 960, 540},
        {"1000 paths", fixtures::manyPathsPdf(1000), 20 * 1024, 960, 540},
        {"no paths", fixtures::manyPathsPdf(0), 1000, 960, 540},
        {"JPEG page", fixtures::jpegPagePdf(jpeg, 64, 48), jpeg.size() + 1000, 64, 48},
        {"grey JPEG page", fixtures::jpegPagePdf(grey, 64, 48), grey.size() + 1000, 64, 48},
        // A picture wider than the largest page is scaled down to it.
        {"JPEG page over 14400", fixtures::jpegPagePdf(jpeg, 28800, 7200), jpeg.size() + 1000, 14400, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(c.bytes.size(), c.maxBytes);
        expectExactCrossReferences(c.bytes);
        const std::string path = scratch.file("hostile.pdf");
        writeFile(path, c.bytes);
        // qpdf reads every object and stream and tokenises the page content; it would report a
        // file it had to repair.
        EXPECT_TRUE(testfiles::runQpdf("--check " + path));
        OpenedPdf opened = PdfDoc::open(engine(), path, std::string());
        ASSERT_EQ(opened.code, DocError::Ok);
        ASSERT_EQ(opened.doc->pageCount(), 1);
        const auto [w, h] = opened.doc->pageSize(0);
        EXPECT_FLOAT_EQ(w, c.width);
        EXPECT_FLOAT_EQ(h, c.height);
    }
}

// Renders page 1 of the file at width x height in-process; only for files quick at that size.
PageBitmap drawn(const ScratchFolder& scratch, const std::string& bytes, int width, int height) {
    const std::string path = scratch.file("drawn.pdf");
    fixtures::writeBytes(path, bytes);
    std::unique_ptr<PdfDoc> doc = openPdf(path);
    PageBitmap bitmap;
    if (doc == nullptr || !doc->renderPage(request(0, width, height), bitmap, nullptr)) bitmap = PageBitmap();
    return bitmap;
}

bool near(const Bgra& p, int r, int g, int b, int tolerance = 8) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance &&
           p.a == 255;
}

// The slow files draw what they were made of: the shading's function is evaluated (a page the
// engine refused to shade would be plain white, and no longer slow), every path is filled, and
// the JPEG fills its page. At 24 x 32 the shading takes some 10 ms, 20 000 paths some 30 ms.
TEST(HostileFiles, SlowPagesDrawTheirContentAtATinySize) {
    ScratchFolder scratch;
    ASSERT_TRUE(engine().ready) << engine().failureText;

    const PageBitmap shaded = drawn(scratch, fixtures::type4ShadingPdf(), 24, 32);
    ASSERT_EQ(shaded.pixels.size(), 24u * 32u * 4u);
    std::set<uint32_t> colours;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 24; ++x) {
            const Bgra p = pixelAt(shaded, x, y);
            colours.insert(static_cast<uint32_t>(p.r << 16 | p.g << 8 | p.b));
        }
    }
    EXPECT_GE(colours.size(), 20u) << "the shading's colours vary over the page";
    EXPECT_EQ(colours.count(0xFFFFFFu), 0u) << "the shading covers the whole page";

    // Squares of 2 points in 0.2 0.3 0.6 on the 960 x 540 page, drawn at one pixel per point.
    for (int paths : {0, 20000}) {
        SCOPED_TRACE(paths);
        const PageBitmap bitmap = drawn(scratch, fixtures::manyPathsPdf(paths), 960, 540);
        ASSERT_EQ(bitmap.pixels.size(), 960u * 540u * 4u);
        int inked = 0;
        for (int y = 0; y < 540; ++y) {
            for (int x = 0; x < 960; ++x) inked += near(pixelAt(bitmap, x, y), 51, 77, 153) ? 1 : 0;
        }
        // 20 000 squares of 4 pixels over 518 400, overlapping at random: about 15 % inked.
        if (paths == 0) {
            EXPECT_EQ(inked, 0);
        } else {
            EXPECT_GT(inked, 960 * 540 / 10);
            EXPECT_LT(inked, 960 * 540 / 4);
        }
    }

    for (fixtures::JpegKind kind : {fixtures::JpegKind::Progressive, fixtures::JpegKind::Gray}) {
        const std::vector<uint8_t> jpeg = solidJpeg(scratch, kind, {200, 40, 40, 255});
        const PageBitmap bitmap = drawn(scratch, fixtures::jpegPagePdf(jpeg, 64, 48), 64, 48);
        ASSERT_EQ(bitmap.pixels.size(), 64u * 48u * 4u);
        const bool colour = kind == fixtures::JpegKind::Progressive;
        // The grey JPEG is written from the red channel.
        const int r = 200, g = colour ? 40 : 200, b = colour ? 40 : 200;
        for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {32, 24}}) {
            const Bgra p = pixelAt(bitmap, x, y);
            EXPECT_TRUE(near(p, r, g, b)) << x << "," << y << (colour ? "" : " grey") << ": " << p.r << " " << p.g << " "
                                          << p.b;
        }
    }
}

// A chain of forms, each drawing the next twice, the second copy one point up and right: the
// engine follows every level, so the last form's 10-point square is drawn 2^(forms - 1) times,
// reaching forms - 1 points past its own corner. Six forms are 32 squares; forty are 2^39.
TEST(HostileFiles, AShortFormChainDrawsEveryLevel) {
    ScratchFolder scratch;
    ASSERT_TRUE(engine().ready) << engine().failureText;
    const PageBitmap bitmap = drawn(scratch, fixtures::formChainPdf(6), 612, 792);
    ASSERT_EQ(bitmap.pixels.size(), 612u * 792u * 4u);
    // Rows count from the top; the squares lie in the bottom-left corner, from 0 to 15 points.
    EXPECT_TRUE(near(pixelAt(bitmap, 2, 789), 0, 0, 255));    // in every copy
    EXPECT_TRUE(near(pixelAt(bitmap, 13, 778), 0, 0, 255));   // only in copies moved 4 or 5 points
    EXPECT_TRUE(near(pixelAt(bitmap, 17, 774), 255, 255, 255));  // past the last copy
}

}  // namespace
}  // namespace quirra
