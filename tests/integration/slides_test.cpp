// Quirra Slides as a host sees it: the second plugin library, loaded from a folder that holds no
// PDF engine, plays the pictures of a folder, follows a watched folder as pictures arrive and go,
// and moves to new arrivals when asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../tools/make_pictures.h"
#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;
namespace fs = std::filesystem;
using quirra::fixtures::Rgba;

namespace {

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quirra-slides-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The library, copied alone into a folder of its own: no Quirra-pdfium.bin beside it.
PluginLibrary& slides() {
    static Scratch* home = new Scratch();
    static PluginLibrary* lib = [] {
        holdMesaTo41();
        const std::string copy = home->file("QuirraSlides.so");
        fs::copy_file(QUIRRA_SLIDES_PATH, copy);
        std::string error;
        auto loaded = PluginLibrary::load(copy, &error);
        if (!loaded) {
            ADD_FAILURE() << "cannot load " << copy << ": " << error;
            std::abort();
        }
        loaded->initialise();
        return loaded.release();
    }();
    return *lib;
}

std::unique_ptr<Instance> makeSlides() {
    gl();  // current, at its 256 x 256
    if (gl().width() != 256 || gl().height() != 256) gl().resize(256, 256);
    std::string error;
    auto inst = Instance::create(slides(), 256, 256, &error);
    EXPECT_TRUE(inst) << error;
    if (inst) {
        // Cut, plain background, no auto play: what a frame shows is the picture itself.
        EXPECT_TRUE(inst->setValue("Transition", "Cut"));
        EXPECT_TRUE(inst->setValue("Background", "Transparent"));
        EXPECT_TRUE(inst->setValue("Auto Play", "off"));
    }
    return inst;
}

Rgba colourOf(int i) { return Rgba{uint8_t(40 + 25 * i), uint8_t(220 - 20 * i), uint8_t(i % 2 ? 200 : 60), 255}; }

void writePicture(const std::string& path, int i) {
    ASSERT_TRUE(quirra::fixtures::writePng(path, 64, 36,
                                           quirra::fixtures::makePixels(64, 36, [&](int, int) { return colourOf(i); })));
}

std::string slideName(Instance& inst) { return inst.displayName("Slide").value_or("<failed>"); }

bool shows(Instance& inst, const std::string& expected, double seconds = 15.0) {
    return runFramesUntil(inst, [&] { return slideName(inst) == expected; }, seconds);
}

Rgba centre(Instance& inst) {
    const auto px = inst.readPixels(gl());
    const size_t i = (size_t(128) * 256 + 128) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

bool centreIs(Instance& inst, Rgba want) {
    return runFramesUntil(inst, [&] {
        const Rgba c = centre(inst);
        return std::abs(c.r - want.r) <= 3 && std::abs(c.g - want.g) <= 3 && std::abs(c.b - want.b) <= 3 &&
               c.a == 255;
    });
}

}  // namespace

TEST(Slides, IdentityOfTheSecondLibrary) {
    const PluginInfoView info = readPluginInfo(slides());
    EXPECT_EQ(info.uniqueId, "QRLF");
    EXPECT_EQ(info.name, "Quirra Slides");
    EXPECT_EQ(info.description.rfind("Play a folder of pictures in Resolume as slides: ", 0), 0u) << info.description;
    ASSERT_TRUE(info.hasThumbnail);
    // A thumbnail of its own, not the PDF plugin's.
    EXPECT_NE(info.thumbnailWords, readPluginInfo(plugin()).thumbnailWords);
}

TEST(Slides, PlaysTheChosenPictureAndItsFolderWithoutAPdfEngine) {
    Scratch folder;
    for (int i = 1; i <= 8; ++i) writePicture(folder.file("pic" + std::to_string(i) + ".png"), i);
    auto inst = makeSlides();
    ASSERT_TRUE(inst);
    EXPECT_TRUE(shows(*inst, "Slide (no images)"));

    ASSERT_TRUE(inst->setText("File", folder.file("pic8.png")));
    ASSERT_TRUE(shows(*inst, "Slide 8 / 8")) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(8)));
    ASSERT_TRUE(inst->fireEvent("Next Slide"));  // loops to the first
    ASSERT_TRUE(shows(*inst, "Slide 1 / 8")) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(1)));
}

TEST(Slides, WatchedFolderKeepsThePictureFollowsArrivalsAndEmpties) {
    Scratch folder;
    for (const char* n : {"a", "b", "c", "d"}) writePicture(folder.file(std::string(n) + ".png"), n[0] - 'a' + 1);
    auto inst = makeSlides();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setText("File", folder.file("c.png")));
    ASSERT_TRUE(shows(*inst, "Slide 3 / 4")) << slideName(*inst);

    // A new picture before the shown one: c.png stays on screen, one place further on.
    writePicture(folder.file("aa.png"), 5);
    ASSERT_TRUE(shows(*inst, "Slide 4 / 5", 10.0)) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(3)));

    // "Jump To New": the instance moves to the arrival (the transition it takes is checked
    // where the navigation state can be seen).
    ASSERT_TRUE(inst->setValue("Jump To New", "on"));
    writePicture(folder.file("ab.png"), 6);
    ASSERT_TRUE(shows(*inst, "Slide 3 / 6", 10.0)) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(6)));

    // Not watched: an arrival goes unnoticed.
    ASSERT_TRUE(inst->setValue("Watch Folder", "off"));
    writePicture(folder.file("ac.png"), 7);
    runFrames(*inst, 180);  // about three seconds, more than one polling interval
    EXPECT_EQ(slideName(*inst), "Slide 3 / 6");

    // Watched again, every picture removed: the folder's card; pictures back: playing again.
    ASSERT_TRUE(inst->setValue("Watch Folder", "on"));
    for (const char* n : {"a", "aa", "ab", "ac", "b", "c", "d"}) fs::remove(folder.file(std::string(n) + ".png"));
    ASSERT_TRUE(shows(*inst, "Slide (no images)", 6.0)) << slideName(*inst);
    writePicture(folder.file("z.png"), 2);
    ASSERT_TRUE(shows(*inst, "Slide 1 / 1", 10.0)) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(2)));
}

TEST(Slides, FirstLoadAtTheSlideValueLaterReloadsKeepThePlace) {
    Scratch folder;
    for (int i = 1; i <= 6; ++i) writePicture(folder.file("p" + std::to_string(i) + ".png"), i);
    auto inst = makeSlides();
    ASSERT_TRUE(inst);
    // A restored composition sets "Slide" before the file: the middle, not the chosen picture.
    ASSERT_TRUE(inst->setFloat("Slide", 0.6f));
    ASSERT_TRUE(inst->setText("File", folder.file("p1.png")));
    ASSERT_TRUE(shows(*inst, "Slide 4 / 6")) << slideName(*inst);

    // "Two Up" on pictures 5 and 6; two arrivals sort before them: the view that holds them now.
    ASSERT_TRUE(inst->setValue("Layout", "Two Up"));
    ASSERT_TRUE(inst->fireEvent("Last Slide"));
    ASSERT_TRUE(shows(*inst, "Slide 5-6 / 6")) << slideName(*inst);
    writePicture(folder.file("p0a.png"), 7);
    writePicture(folder.file("p0b.png"), 8);
    ASSERT_TRUE(shows(*inst, "Slide 7-8 / 8", 10.0)) << slideName(*inst);

    // The shown picture deleted: the place stays, held within the pictures that are left.
    ASSERT_TRUE(inst->setValue("Layout", "Single"));
    ASSERT_TRUE(inst->fireEvent("Last Slide"));
    ASSERT_TRUE(shows(*inst, "Slide 8 / 8")) << slideName(*inst);
    fs::remove(folder.file("p6.png"));
    ASSERT_TRUE(shows(*inst, "Slide 7 / 7", 6.0)) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(5)));
}

TEST(Slides, PicturesRewrittenHalfWrittenRenamedAndGoneDuringAWatch) {
    Scratch home;
    const std::string folderPath = home.file("stick");
    fs::create_directories(folderPath);
    const auto file = [&](const std::string& name) { return folderPath + "/" + name; };
    for (const char* n : {"a", "b", "c"}) writePicture(file(std::string(n) + ".png"), n[0] - 'a' + 1);
    auto inst = makeSlides();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setText("File", file("b.png")));
    ASSERT_TRUE(shows(*inst, "Slide 2 / 3")) << slideName(*inst);
    ASSERT_TRUE(centreIs(*inst, colourOf(2)));

    // The shown picture saved again with other pixels: the new ones show.
    const auto stamp = fs::last_write_time(file("b.png"));
    writePicture(file("b.png"), 4);
    fs::last_write_time(file("b.png"), stamp + std::chrono::seconds(5));
    EXPECT_TRUE(centreIs(*inst, colourOf(4)));

    // A picture caught half-written waits: a BMP's header gives its size, so a third of it is
    // short; finished within the same second, it joins and shows.
    ASSERT_TRUE(inst->setValue("Jump To New", "on"));
    const std::string whole = home.file("whole.bmp");
    ASSERT_TRUE(quirra::fixtures::writeBmp(whole, 64, 36,
                                           quirra::fixtures::makePixels(64, 36, [](int, int) { return colourOf(5); })));
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 1000u);
    const auto when = stamp + std::chrono::seconds(20);
    {
        std::ofstream(file("d.bmp"), std::ios::binary) << bytes.substr(0, bytes.size() / 3);
        fs::last_write_time(file("d.bmp"), when);
    }
    runFrames(*inst, 180);  // about three seconds, more than one look at the folder
    EXPECT_EQ(slideName(*inst), "Slide 2 / 3");
    EXPECT_TRUE(centreIs(*inst, colourOf(4)));
    {
        std::ofstream(file("d.bmp"), std::ios::binary) << bytes;
        fs::last_write_time(file("d.bmp"), when);
    }
    ASSERT_TRUE(shows(*inst, "Slide 4 / 4", 10.0)) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(5)));

    // Renamed to sort first: followed there as an arrival.
    fs::rename(file("d.bmp"), file("0d.bmp"));
    EXPECT_TRUE(shows(*inst, "Slide 1 / 4", 10.0)) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(5)));

    // Deleted while shown: the place stays, on the picture that takes it.
    fs::remove(file("0d.bmp"));
    EXPECT_TRUE(shows(*inst, "Slide 1 / 3", 6.0)) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(1)));

    // The stick pulled out: the shown picture stays; plugged in again with its pictures
    // rewritten, they play.
    fs::remove_all(folderPath);
    runFrames(*inst, 180);  // about three seconds, more than one look at the folder
    EXPECT_EQ(slideName(*inst), "Slide 1 / 3");
    EXPECT_TRUE(centreIs(*inst, colourOf(1)));
    fs::create_directories(folderPath);
    for (const char* n : {"a", "b", "c"}) writePicture(file(std::string(n) + ".png"), n[0] - 'a' + 6);
    // Each may be seen on its own as it is written, and followed as it comes back.
    EXPECT_TRUE(runFramesUntil(*inst, [&] { return slideName(*inst).find(" / 3") != std::string::npos; }, 10.0))
        << slideName(*inst);
    ASSERT_TRUE(inst->fireEvent("First Slide"));
    EXPECT_TRUE(shows(*inst, "Slide 1 / 3")) << slideName(*inst);
    EXPECT_TRUE(centreIs(*inst, colourOf(6)));
    ASSERT_TRUE(inst->fireEvent("Next Slide"));
    EXPECT_TRUE(centreIs(*inst, colourOf(7)));
}
