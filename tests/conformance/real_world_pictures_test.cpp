// The picture folders of the real-world corpus: every picture lists, measures, turns upright,
// sorts and renders as the corpus's manifest says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../test_files.h"
#include "../unit/pdf_test_support.h"
#include "doc/folder_doc.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;
using pdftest::request;

// Every picture of the shared real-world set gives the size and render result of its row.
TEST(RealWorldPictures, OpenAndRenderAsTheManifestSays) {
    const std::string root = testfiles::realWorldFixtures();
    std::vector<std::vector<std::string>> manifest;
    ASSERT_TRUE(testfiles::readRealWorldManifest(root, manifest)) << "the real-world set is expected at " << root;

    std::map<std::string, std::unique_ptr<FolderDoc>> folders;
    int rows = 0;
    for (const std::vector<std::string>& f : manifest) {
        if (f.size() < 9 || f[0].rfind("pictures/", 0) != 0) continue;
        ++rows;
        SCOPED_TRACE(f[0] + " (" + f[5] + ")");
        const fs::path file = root + "/" + f[0];
        const std::string folder = file.parent_path().string();
        if (!folders.count(folder)) folders[folder] = std::move(FolderDoc::open(file.string(), 0, 1).first);
        FolderDoc* doc = folders[folder].get();
        const int index = doc ? doc->findPage(file.filename().string()) : -1;
        if (f[5] == "not_found") {
            EXPECT_EQ(index, -1);
            continue;
        }
        ASSERT_GE(index, 0);
        // "w x h px", or "0 x 0 (layout 1600 x 900)".
        int w = -1, h = -1;
        ASSERT_EQ(std::sscanf(f[7].c_str(), "%d x %d", &w, &h), 2);
        const auto size = doc->pageSize(index);
        if (w == 0) {
            EXPECT_EQ(doc->pictures()[index].width, 0);
            EXPECT_EQ(size, std::make_pair(1600.f, 900.f));
        } else {
            EXPECT_EQ(size, std::make_pair(float(w), float(h)));
        }
        // "orientation k (... reader)": EXIF orientation as read from its first Exif APP1 segment.
        const size_t o = f[8].find(" reader)");
        const size_t k = o == std::string::npos ? o : f[8].rfind("orientation ", o);
        if (k != std::string::npos) {
            EXPECT_EQ(doc->pictures()[index].orientation, std::atoi(f[8].c_str() + k + 12));
        }
        // "Name order k of n in folder/".
        const size_t at = f[8].find("Name order ");
        if (at != std::string::npos) {
            EXPECT_EQ(index + 1, std::atoi(f[8].c_str() + at + 11));
        }
        PageBitmap bitmap;
        const bool rendered = doc->renderPage(request(index, 64, 48), bitmap, nullptr);
        // A cut-off JPEG shows the rows that arrived.
        EXPECT_EQ(rendered, f[5] == "ok");
    }
    EXPECT_GT(rows, 0) << "the manifest lists pictures";
}

}  // namespace
}  // namespace quirra
