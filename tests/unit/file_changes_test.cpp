// Documents whose files change on disk while they play: cut short, rewritten in place, replaced,
// half-written. A page whose bytes cannot be read fails and never passes for a finished one;
// what could be read keeps playing; once the bytes are back, the page renders again.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "doc/platform.h"
#include "pdf_test_support.h"

namespace quirra {
namespace {

using namespace pdftest;
using fixtures::FixtureDoc;
using fixtures::FixturePage;

// Colour of the paper of deck page i (0-based), as B, G, R.
uint32_t paperOf(int i) { return 0x204080u + 0x1A0C06u * static_cast<uint32_t>(i); }

FixtureDoc colourDeck(int pages) {
    FixtureDoc doc;
    for (int i = 0; i < pages; ++i) {
        FixturePage page;
        page.width = 320;
        page.height = 180;
        page.paper = paperOf(i);
        page.number = 0;
        page.marker = false;
        // Shapes of the paper's own colour make each page's contents long, so that the engine
        // reads them from the file when the page is drawn, not with the rest at opening.
        page.fillerShapes = 4000;
        page.fillerColour = static_cast<int>(page.paper);
        doc.pages.push_back(page);
    }
    return doc;
}

// Writes the bytes into the existing file (same file, as a copy over it or an editor's save
// in place does), cut to their length.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out.is_open()) << path;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size())), 0);
}

// True when the page rendered, and rendered as its paper colour.
::testing::AssertionResult rendersAsItself(PdfDoc& pdf, int page) {
    PageBitmap bitmap;
    if (!pdf.renderPage(request(page, 64, 36), bitmap, {})) return ::testing::AssertionFailure() << "render failed";
    const Bgra centre = pixelAt(bitmap, 32, 18);
    const uint32_t rgb = paperOf(page);
    const Bgra expected{int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF), 255};
    if (std::abs(centre.b - expected.b) > 2 || std::abs(centre.g - expected.g) > 2 ||
        std::abs(centre.r - expected.r) > 2 || centre.a != 255)
        return ::testing::AssertionFailure() << "centre " << centre.r << ", " << centre.g << ", " << centre.b;
    return ::testing::AssertionSuccess();
}

TEST(PdfFileChanges, CutShortThenRestoredInPlace) {
    ASSERT_TRUE(engine().ready) << engine().failureText;
    ScratchFolder scratch;
    const std::string path = scratch.file("talk.pdf");
    const std::string bytes = fixtures::makePdf(colourDeck(12));
    ASSERT_TRUE(fixtures::writeBytes(path, bytes));
    auto pdf = openPdf(path);
    ASSERT_NE(pdf, nullptr);
    ASSERT_TRUE(rendersAsItself(*pdf, 0));

    // Lengths the file passes through while it is copied over again. A page either fails or
    // shows itself: none passes for drawn with parts of it missing, as a blank page would.
    int failed = 0;
    for (size_t length : {bytes.size() / 2, bytes.size() / 5, size_t{0}}) {
        SCOPED_TRACE(length);
        rewriteInPlace(path, bytes.substr(0, length));
        for (int page : {11, 6, 0, 3}) {
            for (int attempt = 0; attempt < 2; ++attempt) {
                PageBitmap bitmap;
                if (!pdf->renderPage(request(page, 64, 36), bitmap, {})) {
                    ++failed;
                    continue;
                }
                EXPECT_TRUE(rendersAsItself(*pdf, page)) << "page " << page << " drawn with parts missing";
            }
        }
        // The whole file back in place: every page plays again.
        rewriteInPlace(path, bytes);
        for (int page : {11, 6, 0, 3}) EXPECT_TRUE(rendersAsItself(*pdf, page)) << "page " << page;
    }
    EXPECT_GT(failed, 0) << "the engine never read the file after opening: the case shows nothing";
}

TEST(PdfFileChanges, DeletedReplacedOrLockedFilesKeepPlayingWhatIsOpen) {
    ASSERT_TRUE(engine().ready) << engine().failureText;
    ScratchFolder scratch;
    const std::string bytes = fixtures::makePdf(colourDeck(6));
    const std::string other = fixtures::makePdf(colourDeck(2));
    struct Case {
        const char* what;
        void (*change)(const std::string& path, const std::string& other);
    };
    const Case cases[] = {
        {"deleted", [](const std::string& path, const std::string&) { std::filesystem::remove(path); }},
        {"replaced by a rename", [](const std::string& path, const std::string& other) {
             ASSERT_TRUE(fixtures::writeBytes(path + ".new", other));
             std::filesystem::rename(path + ".new", path);
         }},
        {"made unreadable", [](const std::string& path, const std::string&) { ::chmod(path.c_str(), 0); }},
        {"folder removed", [](const std::string& path, const std::string&) {
             std::filesystem::remove_all(std::filesystem::path(path).parent_path());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = scratch.file(c.what);
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/talk.pdf";
        ASSERT_TRUE(fixtures::writeBytes(path, bytes));
        auto pdf = openPdf(path);
        ASSERT_NE(pdf, nullptr);
        ASSERT_TRUE(rendersAsItself(*pdf, 0));
        c.change(path, other);
        // The file stays open: every page, read before or not, plays on from it.
        for (int page = 5; page >= 0; --page) EXPECT_TRUE(rendersAsItself(*pdf, page)) << "page " << page;
    }
}

}  // namespace
}  // namespace quirra
