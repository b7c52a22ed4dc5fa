// "Cards" as a host sees it, with the real PDF engine and real files: Off keeps every status and
// loading card off the output while the "Page" display name and the host's log say what the card
// would have said, in both libraries; On brings the card back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;
namespace fs = std::filesystem;

namespace {

bool frameEmpty(Instance& inst) {
    inst.processFrame(gl());
    const std::vector<uint8_t> px = inst.readPixels(gl());
    return std::all_of(px.begin(), px.end(), [](uint8_t b) { return b == 0; });
}

// A library loaded once for the process (never unloaded): a copy of the plugin at `file` in a
// folder of its own, where no PDF engine lies beside it.
PluginLibrary& lonelyCopy(const std::string& source, const std::string& file) {
    const std::string folder = scratch().file("alone-" + file);
    fs::create_directories(folder);
    const std::string copy = folder + "/" + file;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    std::string error;
    PluginLibrary* lib = PluginLibrary::load(copy, &error).release();
    if (!lib) {
        ADD_FAILURE() << "cannot load " << copy << ": " << error;
        std::abort();
    }
    lib->initialise();
    // Held for the process (never destroyed, like every library loaded here).
    static auto* const kept = new std::vector<PluginLibrary*>();
    kept->push_back(lib);
    return *lib;
}

bool logged(PluginLibrary& lib, const std::string& line) {
    const std::vector<std::string> lines = lib.logMessages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct State {
    const char* what;
    PluginLibrary* library;
    const char* param;  // the page-number parameter
    std::function<void(Instance&)> enter;
    std::string noCards;  // the display name with "Cards" off
    std::string logLine;  // "": nothing logged
};

}  // namespace

TEST(Cards, OffKeepsEveryStatusCardOffTheOutputAndTheNameSaysWhy) {
    PluginLibrary& pdf = plugin();
    PluginLibrary& noEngine = lonelyCopy(pluginPath(), "QuirraPDF.so");
    PluginLibrary& slides = lonelyCopy(QUIRRA_SLIDES_PATH, "QuirraSlides.so");
    const std::string damaged = scratch().file("damaged.pdf");
    std::ofstream(damaged, std::ios::binary) << "%PDF-1.7\nthis is not the rest of a PDF\n";
    const std::string emptyFolder = scratch().file("no-pictures");
    fs::create_directories(emptyFolder);
    std::ofstream(emptyFolder + "/notes.txt") << "not a picture\n";

    const auto file = [](const std::string& path) { return [path](Instance& inst) { inst.setText("File", path); }; };
    const State states[] = {
        {"no file chosen", &pdf, "Page", [](Instance&) {},
         "Page (Choose a PDF: File > Open)", ""},
        {"file not found", &pdf, "Page", file(scratch().file("missing.pdf")),
         "Page (File not found)", "Quirra PDF: File not found: missing.pdf"},
        {"needs a password", &pdf, "Page", file(encryptedDeck("secret", "secret")),
         "Page (This PDF needs a password: type it in Password)",
         "Quirra PDF: This PDF needs a password: type it in Password: deck-3-secret-secret.pdf"},
        {"damaged", &pdf, "Page", file(damaged), "Page (Cannot open this PDF)",
         "Quirra PDF: Cannot open this PDF: damaged.pdf"},
        {"engine missing", &noEngine, "Page", file(deck(2)),
         "Page (PDF engine missing: reinstall Quirra PDF)",
         "Quirra PDF: PDF engine missing: reinstall Quirra PDF: deck-2.pdf"},
        {"slides, no file chosen", &slides, "Slide", [](Instance&) {},
         "Slide (Choose any picture in a folder: File > Open)", ""},
        {"slides, no pictures", &slides, "Slide", file(emptyFolder + "/notes.txt"),
         "Slide (No pictures in this folder (JPG PNG BMP GIF TGA PSD WEBP JFIF))",
         "Quirra Slides: No pictures in this folder (JPG PNG BMP GIF TGA PSD WEBP JFIF): notes.txt"},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.what);
        gl();
        std::string error;
        auto inst = Instance::create(*s.library, 256, 256, &error);
        ASSERT_TRUE(inst) << error;
        const std::string cardsOn = std::string(s.param) + (s.library == &slides ? " (no images)" : " (no PDF)");
        s.enter(*inst);
        // The state reached, its card on the output (for a load, after its first 0.4 s).
        ASSERT_TRUE(runFramesUntil(*inst, [&] { return inst->displayName(s.param).value_or("") == cardsOn; }));
        ASSERT_TRUE(runFramesUntil(*inst, [&] { return !frameEmpty(*inst); }));
        if (!s.logLine.empty()) {
            EXPECT_TRUE(logged(*s.library, s.logLine)) << "the log";
        }

        ASSERT_TRUE(inst->setValue("Cards", "Off"));
        ASSERT_TRUE(runFramesUntil(*inst, [&] { return inst->displayName(s.param).value_or("") == s.noCards; }))
            << inst->displayName(s.param).value_or("");
        for (int i = 0; i < 30; ++i) ASSERT_TRUE(frameEmpty(*inst)) << "frame " << i;

        ASSERT_TRUE(inst->setValue("Cards", "On"));
        ASSERT_TRUE(runFramesUntil(*inst, [&] { return inst->displayName(s.param).value_or("") == cardsOn; }));
        EXPECT_FALSE(frameEmpty(*inst));
        inst->destroy();
    }
}

TEST(Cards, OffKeepsTheLoadingCardOffTheOutput) {
    SlowOpens slow(2500);  // the file waits to be opened
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Cards", "Off"));
    ASSERT_TRUE(inst->setText("File", deck(2)));
    // Well past the card's 0.4 s: still loading, and nothing on the output.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    while (std::chrono::steady_clock::now() < until) ASSERT_TRUE(frameEmpty(*inst));
    EXPECT_EQ(inst->displayName("Page").value_or(""), "Page (Loading...)");
    ASSERT_TRUE(inst->setValue("Cards", "On"));
    ASSERT_TRUE(runFramesUntil(*inst, [&] { return !frameEmpty(*inst); }, 2.0)) << "the loading card";
    EXPECT_EQ(inst->displayName("Page").value_or(""), "Page (no PDF)");

    ASSERT_TRUE(runFramesUntil(*inst, [&] { return inst->displayName("Page").value_or("") == "Page 1 / 2"; }));
    inst->destroy();
}

// A card on screen (the prompt, a file not found) stays through the first moments of the next
// file's load, when that load has no card of its own yet: the output goes from one card to the
// next card or to the page, never through an empty frame.
TEST(Cards, TheCardOnScreenStaysUntilTheNextCardOrPage) {
    SlowOpens slow(1200);  // each load outlasts the card's delay
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(frameEmpty(*inst)) << "the prompt";
    const std::string missing = scratch().file("not-there.pdf");
    const std::string steps[] = {missing, deck(2), missing};
    for (const std::string& path : steps) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(inst->setText("File", path));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
        while (std::chrono::steady_clock::now() < until) ASSERT_FALSE(frameEmpty(*inst));
        const std::string wanted = path == missing ? "Page (no PDF)" : "Page 1 / 2";
        ASSERT_TRUE(runFramesUntil(*inst, [&] {
            return !frameEmpty(*inst) && inst->displayName("Page").value_or("") == wanted;
        }));
        for (int i = 0; i < 10; ++i) ASSERT_FALSE(frameEmpty(*inst));
    }
    inst->destroy();
}
