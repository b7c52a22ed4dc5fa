// The real-world corpus kept beside the repository (../shared/fixtures, or the folder in
// $QUIRRA_SHARED_FIXTURES), run as a conformance suite of its own: every file opens as the
// corpus's manifest says, and a damaged page tree fails only its bad page. A clone of the
// repository alone has no corpus: the suite then reports itself skipped in one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../test_files.h"
#include "../unit/pdf_test_support.h"

namespace quirra {
namespace {

using namespace pdftest;

// Every PDF of the set opens as its manifest says.
TEST(RealWorldPdf, OpensAsTheManifestSays) {
    ASSERT_TRUE(engine().ready) << engine().failureText;
    const std::string folder = testfiles::realWorldFixtures();
    std::vector<std::vector<std::string>> manifest;
    ASSERT_TRUE(testfiles::readRealWorldManifest(folder, manifest)) << "the real-world set is expected at " << folder;

    int rows = 0;
    for (const std::vector<std::string>& f : manifest) {
        if (f.size() < 9 || f[0].rfind("pdf/", 0) != 0) continue;
        ++rows;
        const std::string& file = f[0];
        const std::string password = f[4] == "-" ? "" : f[4];
        const std::string& expected = f[5];
        SCOPED_TRACE(file + " (" + expected + ")");
        const std::string path = folder + "/" + file;

        DocError code = DocError::Ok;
        if (expected == "cannot_open") code = DocError::CannotOpen;
        if (expected == "no_pages") code = DocError::NoPages;
        if (expected == "needs_password") {
            // Without the password it is refused; with it, it opens (unless the notes say the
            // engine refuses even the right one).
            EXPECT_EQ(PdfDoc::open(engine(), path, "").code, DocError::NeedsPassword);
            EXPECT_EQ(PdfDoc::open(engine(), path, "not the password").code, DocError::NeedsPassword);
            if (f[8].find("refuses even the right") != std::string::npos) code = DocError::NeedsPassword;
        }

        OpenedPdf opened = PdfDoc::open(engine(), path, password);
        ASSERT_EQ(opened.code, code);
        if (code != DocError::Ok) continue;
        EXPECT_EQ(std::to_string(opened.doc->pageCount()), f[6]);
        const auto size = testfiles::splitFields(f[7], ' ');  // "w x h"
        ASSERT_EQ(size.size(), 3u);
        EXPECT_NEAR(opened.doc->pageSize(0).first, std::stof(size[0]), 0.01);
        EXPECT_NEAR(opened.doc->pageSize(0).second, std::stof(size[2]), 0.01);
        // A page whose size the engine cannot read is laid out as Letter.
        if (f[8].find("FPDF_GetPageSizeByIndexF fails") != std::string::npos) {
            bool letterSeen = false;
            for (int i = 0; i < opened.doc->pageCount(); ++i) {
                letterSeen = letterSeen || opened.doc->pageSize(i) == std::make_pair(612.f, 792.f);
            }
            EXPECT_TRUE(letterSeen);
        }
    }
    EXPECT_GE(rows, 50) << "the manifest lists the PDFs of the set";
}

// A real file with one page the engine cannot load beside a good one.
TEST(RealWorldPdf, DamagedPageTreeFailsOnlyTheBadPage) {
    ASSERT_TRUE(engine().ready) << engine().failureText;
    auto damaged = openPdf(testfiles::realWorldFixtures() + "/pdf/damaged-page-tree-one-bad-page.pdf");
    ASSERT_NE(damaged, nullptr);
    ASSERT_EQ(damaged->pageCount(), 2);
    PageBitmap bitmap;
    EXPECT_TRUE(damaged->renderPage(request(0, 60, 80), bitmap, {}));
    EXPECT_FALSE(damaged->renderPage(request(1, 60, 80), bitmap, {}));
    EXPECT_TRUE(damaged->renderPage(request(0, 60, 80), bitmap, {}));
}

}  // namespace
}  // namespace quirra

// Exit status 77 tells CTest the suite was skipped.
int main(int argc, char** argv) {
    if (!quirra::testfiles::haveRealWorldFixtures()) {
        std::printf("Conformance suite skipped: no real-world corpus at %s (set QUIRRA_SHARED_FIXTURES to run it)\n",
                    quirra::testfiles::realWorldFixtures().c_str());
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
