// The pictures of the real-world corpus looked at for whether they are whole: no whole picture
// from a camera, an editor or a converter is ever taken for a short one, each that tells its
// end is short again when cut, and the damaged files give an answer without harm.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../test_files.h"
#include "pictures/picture.h"
#include "pictures/whole.h"

namespace quirra {
namespace {

namespace fs = std::filesystem;
using pictures::Format;
using pictures::Wholeness;

const char* named(Wholeness w) { return w == Wholeness::Whole ? "Whole" : w == Wholeness::Short ? "Short" : "NoEnd"; }

// The look at a file as the folder takes it, at its listed size or the one given.
Wholeness lookAt(const std::string& path, uint64_t size, uint64_t& bytesRead) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Wholeness::Short;
    uint8_t head[16];
    const size_t got = std::fread(head, 1, sizeof head, f);
    const Wholeness w = pictures::checkWhole(f, size, pictures::sniffFormat(head, got), &bytesRead);
    std::fclose(f);
    return w;
}

// Every picture outside corrupt/ is whole or tells nothing, never short; a JPEG, PNG, GIF or
// WebP among them tells its end. Cut at half (a copy), each that was whole is short. The files
// in corrupt/ give some answer, reading no more than they hold.
TEST(RealWorldPictures, WholePicturesAreNeverShortAndTheirHalvesAre) {
    const fs::path root = fs::path(testfiles::realWorldFixtures()) / "pictures";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    testfiles::ScratchFolder scratch;
    int looked = 0, whole = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        const bool corrupt = entry.path().parent_path().filename() == "corrupt";
        SCOPED_TRACE(path);
        const uint64_t size = entry.file_size();
        uint64_t bytesRead = 0;
        const Wholeness w = lookAt(path, size, bytesRead);
        ++looked;
        EXPECT_LE(bytesRead, size);
        if (corrupt) {
            if (entry.path().filename() == "truncated-half.jpg") {
                EXPECT_EQ(named(w), std::string("Short"));
            }
            continue;
        }
        EXPECT_NE(named(w), std::string("Short"));

        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        const Format format = pictures::sniffFormat(bytes.data(), bytes.size());
        if (format == Format::Jpeg || format == Format::Png || format == Format::Gif || format == Format::Webp) {
            EXPECT_EQ(named(w), std::string("Whole"));
        }
        if (w != Wholeness::Whole) continue;
        ++whole;
        const std::string half = scratch.file("half");
        f = std::fopen(half.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size() / 2, f), bytes.size() / 2);
        std::fclose(f);
        EXPECT_EQ(named(lookAt(half, bytes.size() / 2, bytesRead)), std::string("Short")) << "cut at half";
    }
    EXPECT_GT(looked, 40) << "the corpus's pictures";
    EXPECT_GT(whole, 30);
}

}  // namespace
}  // namespace quirra
