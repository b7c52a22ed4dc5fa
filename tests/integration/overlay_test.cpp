// The plugin's own words and motion as a host sees them, with the real PDF engine: the status
// card of every state where a document shows no page, the page-number label in the lower
// right corner, and a slow zoom growing the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../tools/make_fixtures_pdf.h"
#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = scratch().file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}


struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    bool empty() const {
        return std::all_of(rgba.begin(), rgba.end(), [](uint8_t b) { return b == 0; });
    }
};

Frame frameOf(Instance& inst) {
    inst.processFrame(gl());
    return Frame{inst.width(), inst.height(), inst.readPixels(gl())};
}

// Where the card lies on a W x H output.
struct CardBox {
    float x, y, w, h;
};
CardBox cardBox(int W, int H) {
    const float m = static_cast<float>(std::min(W, H));
    const float cw = std::min(1.25f * m, 0.9f * static_cast<float>(W)), ch = 0.42f * m;
    return {(static_cast<float>(W) - cw) / 2.f, (static_cast<float>(H) - ch) / 2.f, cw, ch};
}

// Pixels brighter than the card (text) in a band of the card's height, from fraction a to b.
int brightPixelsInBand(const Frame& f, const CardBox& c, float a, float b) {
    int count = 0;
    for (int y = static_cast<int>(c.y + a * c.h); y < static_cast<int>(c.y + b * c.h); ++y)
        for (int x = static_cast<int>(c.x); x < static_cast<int>(c.x + c.w); ++x) count += f.at(x, y)[0] > 120;
    return count;
}

// The card where it belongs: transparent around it, the dark card, the red accent bar
// along its top edge, and text in the title, message and (when given) second-line bands.
void expectCard(const Frame& f, bool secondLine, const std::string& what) {
    SCOPED_TRACE(what);
    const CardBox c = cardBox(f.width, f.height);
    const int midX = f.width / 2;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {2, 2}, {midX, static_cast<int>(c.y) - 2}, {midX, static_cast<int>(c.y + c.h) + 2},
             {static_cast<int>(c.x) - 2, f.height / 2}, {static_cast<int>(c.x + c.w) + 2, f.height / 2}})
        EXPECT_EQ(f.at(x, y)[3], 0) << "outside the card at " << x << ", " << y;
    const uint8_t* bar = f.at(midX, static_cast<int>(c.y) + 1);
    EXPECT_NEAR(bar[0], 230, 3);
    EXPECT_NEAR(bar[1], 41, 3);
    EXPECT_NEAR(bar[2], 64, 3);
    EXPECT_EQ(bar[3], 255);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {midX, static_cast<int>(c.y + 0.1f * c.h)}, {static_cast<int>(c.x) + 4, f.height / 2}}) {
        const uint8_t* card = f.at(x, y);
        EXPECT_NEAR(card[0], 13, 2) << x << ", " << y;
        EXPECT_NEAR(card[1], 11, 2) << x << ", " << y;
        EXPECT_NEAR(card[2], 20, 2) << x << ", " << y;
        EXPECT_NEAR(card[3], 230, 2) << x << ", " << y;
    }
    EXPECT_GT(brightPixelsInBand(f, c, 0.2f, 0.36f), 20) << "title";
    EXPECT_GT(brightPixelsInBand(f, c, 0.48f, 0.6f), 20) << "message";
    if (secondLine) {
        EXPECT_GT(brightPixelsInBand(f, c, 0.7f, 0.8f), 10) << "second line";
    }
}

// Frames until the display name of "Page" reads `name`.
bool showsName(Instance& inst, const std::string& name, double seconds = 15.0) {
    return runFramesUntil(inst, [&] { return inst.displayName("Page").value_or("") == name; }, seconds);
}

// Bounding box (x0, y0, x1, y1 exclusive) of the pixels that differ between two frames.
std::array<int, 4> differenceBox(const Frame& a, const Frame& b, int x0 = 0) {
    std::array<int, 4> box{a.width, a.height, -1, -1};
    for (int y = 0; y < a.height; ++y)
        for (int x = x0; x < a.width; ++x)
            if (!std::equal(a.at(x, y), a.at(x, y) + 4, b.at(x, y)))
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
    return box;
}

}  // namespace

TEST(StatusCard, EveryStateShowsItsCardAndTheStatesDiffer) {
    std::map<std::string, Frame> cards;
    auto settle = [](Instance& inst) { runFramesUntil(inst, [] { return false; }, 0.6); };
    {
        auto inst = makeInstance();
        ASSERT_TRUE(inst);
        settle(*inst);
        cards["no file"] = frameOf(*inst);
        expectCard(cards["no file"], true, "no file");

        // A name of any bytes draws a card: invalid UTF-8, control characters, 8192 bytes.
        std::string wild(8180, '\0');
        for (size_t i = 0; i < wild.size(); ++i) wild[i] = static_cast<char>(1 + (i * 37u) % 254u);
        ASSERT_TRUE(inst->setText("File", scratch().file(wild)));
        ASSERT_TRUE(showsName(*inst, "Page (no PDF)"));
        settle(*inst);
        expectCard(frameOf(*inst), true, "a file name of wild bytes");

        const struct State {
            const char* what;
            std::string path;
        } states[] = {
            {"file not found", scratch().file("missing.pdf")},
            {"needs a password", encryptedDeck("secret", "secret")},
            {"damaged", writeFile("damaged.pdf", "%PDF-1.7\nthis is not the rest of a PDF\n")},
            {"no pages", badPdf("no-pages")},
        };
        for (const State& s : states) {
            ASSERT_TRUE(inst->setText("File", deck(2)));
            ASSERT_TRUE(showsName(*inst, "Page 1 / 2"));
            ASSERT_TRUE(inst->setText("File", s.path));
            ASSERT_TRUE(showsName(*inst, "Page (no PDF)")) << s.what;
            settle(*inst);
            cards[s.what] = frameOf(*inst);
            expectCard(cards[s.what], true, s.what);
        }
        inst->destroy();
    }
    {
        // A copy of the plugin in a folder without the PDF engine beside it.
        const std::string folder = scratch().file("no-engine");
        fs::create_directories(folder);
        const std::string copy = folder + "/QuirraPDF.so";
        fs::copy_file(pluginPath(), copy, fs::copy_options::overwrite_existing);
        std::string error;
        static PluginLibrary* lonely = PluginLibrary::load(copy, &error).release();  // never unloaded
        ASSERT_TRUE(lonely) << error;
        lonely->initialise();
        gl();
        auto inst = Instance::create(*lonely, 256, 256, &error);
        ASSERT_TRUE(inst) << error;
        ASSERT_TRUE(inst->setText("File", deck(2)));
        ASSERT_TRUE(runFramesUntil(*inst, [&] { return inst->displayName("Page").value_or("") != "Page"; }));
        settle(*inst);
        cards["engine missing"] = frameOf(*inst);
        expectCard(cards["engine missing"], true, "engine missing");
        inst->destroy();
    }
    for (auto a = cards.begin(); a != cards.end(); ++a)
        for (auto b = std::next(a); b != cards.end(); ++b)
            EXPECT_NE(a->second.rgba, b->second.rgba) << a->first << " and " << b->first << " look the same";
}

TEST(StatusCard, LoadingShowsOnlyAfterFourTenthsOfASecond) {
    // The file takes 1.5 s to open, as on a slow share.
    SlowOpens slow(1500);
    auto inst = makeInstance();
    ASSERT_TRUE(inst);
    const std::string damaged = writeFile("late.pdf", "%PDF-1.7\nthis is not the rest of a PDF\n");
    const auto start = Clock::now();
    ASSERT_TRUE(inst->setText("File", damaged));
    int early = 0;
    while (Clock::now() - start < std::chrono::milliseconds(300)) {
        const Frame f = frameOf(*inst);
        if (Clock::now() - start < std::chrono::milliseconds(390)) {
            EXPECT_TRUE(f.empty()) << "a card while the load is young";
            ++early;
        }
    }
    EXPECT_GT(early, 0);
    runFramesUntil(*inst, [&] { return Clock::now() - start > std::chrono::milliseconds(500); });
    const Frame loading = frameOf(*inst);
    expectCard(loading, true, "loading");
    // The three dots below the second line.
    const CardBox c = cardBox(loading.width, loading.height);
    const float m = 256.f;
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(loading.at(static_cast<int>(128.f + 0.06f * m * float(i - 1)), static_cast<int>(c.y + 0.88f * c.h))[0], 70)
            << "dot " << i;

    // Opened at last: the file is no PDF, and the card says so without dots.
    ASSERT_TRUE(runFramesUntil(*inst, [&] {
        const Frame f = frameOf(*inst);
        return f.at(128, static_cast<int>(c.y + 0.88f * c.h))[0] < 40;
    }));
    expectCard(frameOf(*inst), true, "cannot open");
    inst->destroy();
}

TEST(PageLabel, SitsInTheLowerRightCornerAtAnySize) {
    const struct Case {
        int W, H;
        float right, baseline, outline;
    } cases[] = {
        {1920, 1080, 1887.6f, 1047.6f, 3.024f},
        {200, 150, 195.5f, 145.5f, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.W << " x " << c.H);
        auto inst = makeInstance(c.W, c.H);
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->setFloat("Transition", 0.f));
        ASSERT_TRUE(inst->setText("File", deck(10)));
        ASSERT_TRUE(showsName(*inst, "Page 1 / 10"));
        ASSERT_TRUE(inst->setFloat("Page", 2.f / 9.f));
        ASSERT_TRUE(showsName(*inst, "Page 3 / 10"));
        runFramesUntil(*inst, [] { return false; }, 1.0);
        const Frame without = frameOf(*inst);
        ASSERT_TRUE(inst->setFloat("Page Number", 1.f));
        const Frame single = frameOf(*inst);
        const auto box = differenceBox(without, single);
        ASSERT_GE(box[2], 0) << "no label";
        // The outline reaches past the pen's end by its width, less the last digit's side bearing.
        EXPECT_GE(box[2], c.right + c.outline - 3.f);
        EXPECT_LE(box[2], c.right + c.outline + 1.5f);
        // Along the last digit the ink ends on the baseline (plus the outline).
        const auto lastDigit = differenceBox(without, single, box[2] - static_cast<int>(c.H * 0.01f + 2));
        EXPECT_NEAR(lastDigit[3], c.baseline + c.outline, 1.5f);

        // A spread's label "3-4 / 10" is wider, with the same right edge.
        ASSERT_TRUE(inst->setFloat("Layout", 1.f));
        ASSERT_TRUE(showsName(*inst, "Page 3-4 / 10"));
        runFramesUntil(*inst, [] { return false; }, 0.5);
        const Frame spreadWith = frameOf(*inst);
        ASSERT_TRUE(inst->setFloat("Page Number", 0.f));
        const Frame spreadWithout = frameOf(*inst);
        const auto spread = differenceBox(spreadWithout, spreadWith);
        EXPECT_NEAR(spread[2], box[2], 1);
        EXPECT_LT(spread[0], box[0] - 0.02f * c.H);
        inst->destroy();
    }
}

TEST(Motion, SlowZoomInGrowsThePageByItsEasedScale) {
    auto inst = makeInstance(256, 256);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setValue("Motion", "Slow Zoom In"));
    ASSERT_TRUE(inst->setFloat("Motion Amount", 0.5f));
    ASSERT_TRUE(inst->setText("File", deck(1)));
    // The page change happens in the frame that takes the document.
    Clock::time_point before{}, after{};
    ASSERT_TRUE(runFramesUntil(*inst, [&] {
        before = Clock::now();
        inst->processFrame(gl());
        after = Clock::now();
        return inst->displayName("Page").value_or("") == "Page 1 / 1";
    }));
    // Opaque rows through the output's centre column: the page's height.
    auto pageHeight = [](const Frame& f) {
        int rows = 0;
        for (int y = 0; y < f.height; ++y) rows += f.at(f.width / 2 + 20, y)[3] > 128;
        return rows;
    };
    runFramesUntil(*inst, [] { return false; }, 1.5);
    ASSERT_TRUE(inst->setValue("Motion", "Off"));
    const int fitted = pageHeight(frameOf(*inst));
    ASSERT_GT(fitted, 100);
    ASSERT_TRUE(inst->setValue("Motion", "Slow Zoom In"));
    const auto t0 = Clock::now();
    const Frame zoomed = frameOf(*inst);
    const auto t1 = Clock::now();
    // Eased scale after t seconds of the 10.5 s move ("Duration" 0.5, no auto play).
    auto scale = [](double t) {
        const double r = std::min(t / 10.5, 1.0);
        return 1.0 + 0.09 * (2.0 - r) * r;
    };
    const double earliest = std::chrono::duration<double>(t0 - after).count();
    const double latest = std::chrono::duration<double>(t1 - before).count();
    const int grown = pageHeight(zoomed);
    EXPECT_GE(grown, fitted * scale(earliest) - 1.5) << "after " << earliest << " to " << latest << " s";
    EXPECT_LE(grown, fitted * scale(latest) + 1.5) << "after " << earliest << " to " << latest << " s";
    EXPECT_GT(grown, fitted + 2);
    inst->destroy();
}
