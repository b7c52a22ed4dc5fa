// What the plugin's own text costs a frame at 1920 x 1080, measured side by side in one run:
//
//  1. A sharp single page with the page-number label on, against the same frame with it off.
//  2. The status card (no file chosen), against an empty frame: the host clearing its output.
//
// A frame's time runs from the start of function code 17 to the end of a glFinish after it,
// as a presenting host waits for it; on a software renderer the GL work is most of it. The two
// sides of each row alternate frame by frame so that drift of the machine hits both alike, and
// each figure is the median of many frames.
//
//   quirra_overlay_bench PLUGIN [--frames N] [--out FILE]
#include <glad/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../tools/make_fixtures_pdf.h"
#include "bench_stats.h"
#include "ffgl_host.h"
#include "gl_context.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using quirra::benchsupport::median;

double timed(const std::function<void()>& frame) {
    const auto t0 = Clock::now();
    frame();
    glFinish();
    return seconds(Clock::now() - t0);
}

// Frames of a and b in turn, `count` each; the medians.
std::pair<double, double> sideBySide(int count, const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> ta, tb;
    for (int i = 0; i < count; ++i) {
        ta.push_back(timed(a));
        tb.push_back(timed(b));
    }
    return {median(ta), median(tb)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PLUGIN [--frames N] [--out FILE]\n", argv[0]);
        return 2;
    }
    const std::string plugin = argv[1];
    std::string out;
    int frames = 30;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--out") out = argv[i + 1];
        if (std::string(argv[i]) == "--frames") frames = std::max(1, std::atoi(argv[i + 1]));
    }
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);

    const std::string folder = std::filesystem::temp_directory_path() / "quirra-overlay-bench";
    std::filesystem::create_directories(folder);
    const std::string deck = folder + "/deck.pdf";
    if (!quirra::fixtures::writePdf(deck, quirra::fixtures::makeDeck(10, 960, 540))) return 1;

    constexpr int W = 1920, H = 1080;
    std::string error;
    auto ctx = qhost::GlContext::create(W, H, &error);
    auto lib = ctx ? qhost::PluginLibrary::load(plugin, &error) : nullptr;
    if (lib) lib->initialise();
    auto page = lib ? qhost::Instance::create(*lib, W, H, &error) : nullptr;
    auto card = lib ? qhost::Instance::create(*lib, W, H, &error) : nullptr;
    if (!page || !card) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    // The page instance on page 3 of 10, given time to draw it sharp.
    page->setFloat("Transition", 0.f);
    page->setText("File", deck);
    const auto start = Clock::now();
    while (page->displayName("Page").value_or("") != "Page 1 / 10") {
        page->processFrame(*ctx);
        if (seconds(Clock::now() - start) > 30.0) {
            std::fprintf(stderr, "the deck never opened\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    page->setFloat("Page", 2.f / 9.f);
    for (int i = 0; i < 120; ++i) {
        page->processFrame(*ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    for (int i = 0; i < 10; ++i) card->processFrame(*ctx);

    auto labelled = [&](bool on) {
        return [&, on] {
            page->setFloat("Page Number", on ? 1.f : 0.f);
            page->processFrame(*ctx);
        };
    };
    const auto [withLabel, withoutLabel] = sideBySide(frames, labelled(true), labelled(false));
    const auto [cardFrame, emptyFrame] =
        sideBySide(frames, [&] { card->processFrame(*ctx); }, [&] { ctx->clear(0.f, 0.f, 0.f, 0.f); });
    page->destroy();
    card->destroy();

    const double labelRatio = withLabel / withoutLabel;
    char table[1024];
    std::snprintf(table, sizeof table,
                  "| frame at %d x %d | time (ms) | against (ms) | ratio | goal |\n"
                  "|---|---|---|---|---|\n"
                  "| single page, label on / off | %.3f | %.3f | %.3f | within 1.05x: %s |\n"
                  "| status card / empty frame (host clear) | %.3f | %.3f | %.2f | reported |\n",
                  W, H, withLabel * 1000, withoutLabel * 1000, labelRatio, labelRatio <= 1.05 ? "met" : "missed",
                  cardFrame * 1000, emptyFrame * 1000, cardFrame / emptyFrame);
    std::fputs(table, stdout);
    if (!out.empty()) std::ofstream(out) << table;
    return 0;  // a benchmark reports; it does not fail
}
