// Documents whose files change on disk while they play: cut short, rewritten in place, replaced,
// half-written. A PDF plays on from the bytes it opened; one too large to hold is read from disk
// and, once its file has changed, draws nothing more (a page whose bytes cannot be read never
// passes for a finished one).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

// Writes the bytes over the start of the existing file and leaves its length as it is, as a
// writer that does not truncate first does.
void writeOver(const std::string& path, const std::string& bytes) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out.is_open()) << path;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Open descriptors of this process on the file (Linux's table of them).
int openDescriptorsOn(const std::string& path) {
    int n = 0;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::equivalent(std::filesystem::read_symlink(fd.path(), ignored), path, ignored)) ++n;
    }
    return n;
}

// The ways a file changes while a save over it is under way or cut off.
struct FileChange {
    const char* what;
    void (*change)(const std::string& path, const std::string& bytes, const std::string& other);
};
const FileChange kChanges[] = {
    {"cut to half its length", [](const std::string& path, const std::string& bytes, const std::string&) {
         rewriteInPlace(path, bytes.substr(0, bytes.size() / 2));
     }},
    {"emptied", [](const std::string& path, const std::string&, const std::string&) { rewriteInPlace(path, ""); }},
    {"rewritten with another deck", [](const std::string& path, const std::string&, const std::string& other) {
         rewriteInPlace(path, other);
     }},
    {"written over without being cut", [](const std::string& path, const std::string&, const std::string& other) {
         writeOver(path, other);
     }},
    {"written over with its own bytes", [](const std::string& path, const std::string& bytes, const std::string&) {
         writeOver(path, bytes);
     }},
};

// A PDF plays from the bytes it opened, its file closed, whatever happens to the file. One above
// the size read whole (here: every file) is read from disk as its pages are drawn; once its file
// changes it draws nothing more: not a page half read, nor one from the new bytes, even when they
// are the same as before or put back.
TEST(PdfFileChanges, AChangedFileNeverChangesWhatIsDrawn) {
    ASSERT_TRUE(engine().ready) << engine().failureText;
    ScratchFolder scratch;
    const std::string bytes = fixtures::makePdf(colourDeck(12));
    const std::string other = fixtures::makePdf(colourDeck(3));
    for (const bool fromDisk : {false, true}) {
        for (const FileChange& c : kChanges) {
            SCOPED_TRACE(std::string(c.what) + (fromDisk ? ", read from disk" : ", held in memory"));
            const std::string path = scratch.file(std::string(c.what) + (fromDisk ? " disk.pdf" : ".pdf"));
            ASSERT_TRUE(fixtures::writeBytes(path, bytes));
            const int64_t held = fromDisk ? int64_t(bytes.size()) - 1 : PdfDoc::kMaxBytesInMemory;
            OpenedPdf opened = PdfDoc::open(engine(), path, std::string(), held);
            ASSERT_EQ(opened.code, DocError::Ok);
            PdfDoc& pdf = *opened.doc;
            EXPECT_EQ(pdf.inMemory(), !fromDisk);
            EXPECT_EQ(openDescriptorsOn(path), fromDisk ? 1 : 0);
            ASSERT_TRUE(rendersAsItself(pdf, 0));
            EXPECT_FALSE(pdf.sourceChanged());
            // Stamps of writes in the same instant could be equal: the change comes later.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c.change(path, bytes, other);
            EXPECT_EQ(pdf.sourceChanged(), fromDisk);
            for (int page : {11, 6, 0, 3, 10, 1}) {
                if (!fromDisk) {
                    // Parsed before or not, each page is drawn as it was when the file opened.
                    EXPECT_TRUE(rendersAsItself(pdf, page)) << "page " << page;
                    continue;
                }
                PageBitmap bitmap;
                EXPECT_FALSE(pdf.renderPage(request(page, 64, 36), bitmap, {})) << "page " << page;
            }
            rewriteInPlace(path, bytes);
            EXPECT_EQ(pdf.sourceChanged(), fromDisk) << "put back";
            PageBitmap bitmap;
            EXPECT_EQ(pdf.renderPage(request(5, 64, 36), bitmap, {}), !fromDisk) << "put back";
        }
    }
}

// The file at a length that its reading does not reach: caught while a save changes it. The
// kernel's own files give that for certain (a size of a page, fewer bytes read).
TEST(PdfFileChanges, AFileThatReadsShortOfItsLengthDoesNotOpen) {
    ASSERT_TRUE(engine().ready) << engine().failureText;
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    const int64_t length = fileSize(path);
    if (length <= 0) GTEST_SKIP() << "no such file here";
    std::ifstream in(path, std::ios::binary);
    const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (int64_t(read.size()) >= length) GTEST_SKIP() << "it reads its whole length here";
    EXPECT_EQ(PdfDoc::open(engine(), path, std::string()).code, DocError::CannotOpen);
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
