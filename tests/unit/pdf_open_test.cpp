// Opening PDFs with the real engine: result codes, page counts and page sizes.
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pdf_test_support.h"

namespace quirra {
namespace {

using namespace pdftest;
using fixtures::FixtureDoc;
using fixtures::FixturePage;

FixturePage pageOf(double width, double height, int rotate = 0) {
    FixturePage page;
    page.width = width;
    page.height = height;
    page.rotate = rotate;
    return page;
}

FixtureDoc docOf(std::vector<FixturePage> pages) {
    FixtureDoc doc;
    doc.pages = std::move(pages);
    return doc;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

class PdfOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        ASSERT_TRUE(engine().ready) << engine().failureText;
    }
    ScratchFolder scratch;
};

TEST_F(PdfOpenTest, GeneratedFilesReportCodeCountAndSizes) {
    struct Case {
        const char* name;
        std::string bytes;
        DocError code;
        std::vector<std::pair<float, float>> sizes;  // every page, in points
    };
    FixtureDoc phantom;
    phantom.claimedCountWithoutKids = 7;
    FixtureDoc none;
    none.claimedCountWithoutKids = 0;
    const std::pair<float, float> letter{612.f, 792.f};
    const std::vector<Case> cases = {
        {"three 16:9 slides", fixtures::makePdf(fixtures::makeDeck(3, 960, 540)), DocError::Ok,
         {{960.f, 540.f}, {960.f, 540.f}, {960.f, 540.f}}},
        {"/Rotate swaps the sides", fixtures::makePdf(docOf({pageOf(400, 600, 0), pageOf(400, 600, 90),
                                                              pageOf(400, 600, 180), pageOf(400, 600, -90)})),
         DocError::Ok, {{400.f, 600.f}, {600.f, 400.f}, {400.f, 600.f}, {600.f, 400.f}}},
        // Sides of 0.5 point or less fall back to Letter; just above stays.
        {"tiny sides", fixtures::makePdf(docOf({pageOf(0.4, 0.4), pageOf(0.6, 0.6), pageOf(300, 0.5)})), DocError::Ok,
         {letter, {0.6f, 0.6f}, letter}},
        {"sides capped at 200000", fixtures::makePdf(docOf({pageOf(300000, 100)})), DocError::Ok, {{200000.f, 100.f}}},
        // No page whose size the engine can read: nothing to show.
        {"tree claims 7 pages and has none", fixtures::makePdf(phantom), DocError::CannotOpen, {}},
        {"no pages", fixtures::makePdf(none), DocError::NoPages, {}},
        {"empty file", std::string(), DocError::CannotOpen, {}},
        {"plain text", "just some words, not a PDF\n", DocError::CannotOpen, {}},
        {"header only", "%PDF-1.7\n", DocError::CannotOpen, {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.file("case" + std::to_string(index++) + ".pdf");
        writeBytes(path, c.bytes);
        OpenedPdf opened = PdfDoc::open(engine(), path, "");
        EXPECT_EQ(opened.code, c.code);
        ASSERT_EQ(opened.doc != nullptr, c.code == DocError::Ok);
        if (!opened.doc) continue;
        ASSERT_EQ(opened.doc->pageCount(), static_cast<int>(c.sizes.size()));
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const auto size = opened.doc->pageSize(static_cast<int>(i));
            EXPECT_NEAR(size.first, c.sizes[i].first, 0.01) << "page " << i;
            EXPECT_NEAR(size.second, c.sizes[i].second, 0.01) << "page " << i;
        }
        // Outside the pages: 1 x 1.
        EXPECT_EQ(opened.doc->pageSize(-1), std::make_pair(1.f, 1.f));
        EXPECT_EQ(opened.doc->pageSize(opened.doc->pageCount()), std::make_pair(1.f, 1.f));
    }
}

TEST_F(PdfOpenTest, MissingFileAndEmptyPath) {
    EXPECT_EQ(PdfDoc::open(engine(), scratch.file("nothing-here.pdf"), "").code, DocError::FileNotFound);

    // No file chosen: code 1 without consulting the engine, so no engine text either.
    OpenedDocument none = openDocument(kDocKindPdf, "", "", 0, 0);
    EXPECT_EQ(none.code, DocError::FileNotFound);
    EXPECT_EQ(none.doc, nullptr);
    EXPECT_EQ(none.engineText, "");

    const std::string path = scratch.file("deck.pdf");
    ASSERT_TRUE(fixtures::writePdf(path, fixtures::makeDeck(2, 100, 100)));
    OpenedDocument opened = openDocument(kDocKindPdf, path, "", 0, 0);
    EXPECT_EQ(opened.code, DocError::Ok);
    ASSERT_NE(opened.doc, nullptr);
    EXPECT_EQ(opened.doc->pageCount(), 2);
    EXPECT_EQ(opened.engineText, "");
    // The base behaviour a PDF keeps.
    EXPECT_FALSE(opened.doc->refresh());
    EXPECT_EQ(opened.doc->pageName(0), "");
    EXPECT_EQ(opened.doc->findPage(""), -1);
}

TEST_F(PdfOpenTest, FileOfFourGibibytesOrMoreIsTooLarge) {
    // Sparse files: nothing is written. Just below the limit the engine is asked, and refuses
    // a file without a PDF header at once; at the limit the file is refused before that.
    const std::string below = scratch.file("below.pdf");
    const std::string at = scratch.file("at.pdf");
    writeBytes(below, "not a PDF");
    writeBytes(at, "%PDF-1.7\n");
    std::error_code error;
    fs::resize_file(below, (uintmax_t(1) << 32) - 1, error);
    ASSERT_FALSE(error) << error.message();
    fs::resize_file(at, uintmax_t(1) << 32, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(PdfDoc::open(engine(), below, "").code, DocError::CannotOpen);
    EXPECT_EQ(PdfDoc::open(engine(), at, "").code, DocError::TooLarge);
}

TEST_F(PdfOpenTest, PasswordsAndTheRetryWithoutOne) {
    const std::string plain = scratch.file("plain.pdf");
    ASSERT_TRUE(fixtures::writePdf(plain, fixtures::makeDeck(3, 200, 100)));
    const std::string user = scratch.file("user.pdf");
    const std::string ownerOnly = scratch.file("owner-only.pdf");
    ASSERT_TRUE(encrypt(plain, user, "sesame", "keeper")) << "qpdf is needed";
    ASSERT_TRUE(encrypt(plain, ownerOnly, "", "keeper"));

    struct Case {
        const std::string* path;
        const char* password;
        DocError code;
    };
    const Case cases[] = {
        {&user, "", DocError::NeedsPassword},
        {&user, "wrong", DocError::NeedsPassword},
        {&user, "sesame", DocError::Ok},
        {&user, "keeper", DocError::Ok},  // the owner password opens it too
        {&ownerOnly, "", DocError::Ok},
        {&ownerOnly, "keeper", DocError::Ok},
        // A password left over from another file: the engine refuses it, the retry without opens.
        {&ownerOnly, "stale", DocError::Ok},
        {&plain, "stale", DocError::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.path + " with \"" + c.password + "\"");
        OpenedPdf opened = PdfDoc::open(engine(), *c.path, c.password);
        EXPECT_EQ(opened.code, c.code);
        if (c.code == DocError::Ok) {
            ASSERT_NE(opened.doc, nullptr);
            EXPECT_EQ(opened.doc->pageCount(), 3);
            EXPECT_EQ(opened.doc->pageSize(2), std::make_pair(200.f, 100.f));
        } else {
            EXPECT_EQ(opened.doc, nullptr);
        }
    }
}

TEST_F(PdfOpenTest, PageCountIsCappedAt100000) {
    // One page over the cap is enough to show it.
    FixtureDoc many;
    FixturePage small = pageOf(100, 50);
    small.number = 0;  // every page the same, one shared content stream
    many.pages.assign(100001, small);
    const std::string path = scratch.file("many.pdf");
    ASSERT_TRUE(fixtures::writePdf(path, many));
    OpenedPdf opened = PdfDoc::open(engine(), path, "");
    ASSERT_EQ(opened.code, DocError::Ok);
    EXPECT_EQ(opened.doc->pageCount(), 100000);
    EXPECT_EQ(opened.doc->pageSize(99999), std::make_pair(100.f, 50.f));
    EXPECT_EQ(opened.doc->pageSize(100000), std::make_pair(1.f, 1.f));
}

namespace {

// The engine with its page-size reader counted: every call goes on to the real one.
std::atomic<int> g_sizeReads{0};
pdfium::GetPageSizeByIndexFFn g_readSize = nullptr;
int countedSizeRead(pdfium::Document document, int index, pdfium::SizeF* size) {
    g_sizeReads += 1;
    return g_readSize(document, index, size);
}

}  // namespace

TEST_F(PdfOpenTest, APageTreeThatClaimsMorePagesThanItHoldsEndsAtItsLastReadablePage) {
    // Each tree claims 638000 pages over the kids listed: 'P' a page of 200 x 100, 'x' a kid the
    // engine cannot size. Reading stops after 64 unreadable pages in a row; the document ends at
    // the last page read.
    struct Case {
        const char* name;
        std::string kids;
        DocError code;
        std::string shown;  // the document's pages: 'P' as read, 'L' Letter in place of a broken one
        int reads;
        int claimed = 638000;
    };
    const Case cases[] = {
        {"three pages among broken kids", "PxPxP", DocError::Ok, "PLPLP", 5 + 64},
        {"three broken kids only", "xxx", DocError::CannotOpen, "", 64},
        {"a run of 63 broken kids goes on", "P" + std::string(63, 'x') + "P", DocError::Ok,
         "P" + std::string(63, 'L') + "P", 65 + 64},
        {"a run of 64 ends the reading", "P" + std::string(64, 'x') + "P", DocError::Ok, "P", 1 + 64},
        // A tree that tells the truth keeps a broken last page, which fails alone when drawn.
        {"a broken last page of a true count stays", "PPx", DocError::Ok, "PPL", 3, 3},
    };
    PdfEngine counted = engine();
    g_readSize = engine().getPageSizeByIndexF;
    counted.getPageSizeByIndexF = &countedSizeRead;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = fixtures::makeLyingPageTreePdf(c.kids, c.claimed);
        EXPECT_LT(bytes.size(), 1200u);
        const std::string path = scratch.file("lying" + std::to_string(index++) + ".pdf");
        writeBytes(path, bytes);
        g_sizeReads = 0;
        OpenedPdf opened = PdfDoc::open(counted, path, "");
        EXPECT_EQ(opened.code, c.code);
        EXPECT_EQ(g_sizeReads.load(), c.reads) << "page sizes read";
        ASSERT_EQ(opened.doc != nullptr, c.code == DocError::Ok);
        if (!opened.doc) continue;
        std::string shown;
        for (int i = 0; i < opened.doc->pageCount(); ++i) {
            const auto size = opened.doc->pageSize(i);
            shown += size == std::make_pair(200.f, 100.f) ? 'P' : size == std::make_pair(612.f, 792.f) ? 'L' : '?';
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(DocErrorMessage, WordsPerCodeAndKind) {
    struct Case {
        int code;
        const char* pdf;
        const char* folder;
    };
    const char* const noPictures = "No pictures in this folder (JPG PNG BMP GIF TGA PSD WEBP JFIF)";
    const Case cases[] = {
        {0, "", ""},
        {1, "File not found", "File not found"},
        {2, "Cannot open this PDF", noPictures},
        {3, "This PDF needs a password: type it in Password", noPictures},
        {4, "PDF engine missing: reinstall Quirra PDF", noPictures},
        {5, "This PDF has no pages", noPictures},
        {6, "File is too large", noPictures},
        // Unknown codes read as code 2.
        {7, "Cannot open this PDF", noPictures},
        {-1, "Cannot open this PDF", noPictures},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(docErrorMessage(c.code, kDocKindPdf), c.pdf) << "code " << c.code;
        EXPECT_STREQ(docErrorMessage(c.code, kDocKindFolder), c.folder) << "code " << c.code;
    }
}

}  // namespace
}  // namespace quirra
