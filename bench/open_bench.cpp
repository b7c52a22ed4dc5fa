// Time from choosing a file in "File" to the first frame that has taken the published document
// (its page count shows in the "Page" display name), against PDFium alone loading the same
// file, counting its pages and reading their sizes, as the plugin's open does. Frames run at 60
// a second, as a host draws them; the goal allows one host frame on top. The reference runs on
// this thread while the plugin's worker holds no document and runs nothing (PDFium is one
// library for both, and not thread-safe), never while the plugin opens.
//
//   quirra_open_bench PLUGIN [--out FILE]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tools/make_fixtures_pdf.h"
#include "bench_stats.h"
#include "pdfium_reference.h"
#include "shell/diagnostics.h"
#include "ffgl_host.h"
#include "gl_context.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using quirra::benchsupport::median;

// What the plugin library holds (its QuirraCounters entry point, exported by test builds).
QuirraCountersRecord countersOf(QuirraCountersFn counters) {
    QuirraCountersRecord r{};
    r.size = sizeof r;
    if (counters(&r) != 0) r.workerBusy = 1;
    return r;
}

// Waits until the plugin's worker holds no document and runs nothing, so that PDFium is free for
// this thread (without a document the worker has nothing to render, whatever requests are left
// in the slots, and it opens nothing until "File" is set); false when that does not come within
// 30 s.
bool workerIdle(QuirraCountersFn counters) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        const QuirraCountersRecord r = countersOf(counters);
        if (r.documents == 0 && !r.workerBusy) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PLUGIN [--out FILE]\n", argv[0]);
        return 2;
    }
    const std::string plugin = argv[1];
    std::string out;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--out") out = argv[i + 1];
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);

    const std::string folder = std::filesystem::temp_directory_path() / "quirra-open-bench";
    std::filesystem::create_directories(folder);
    struct File {
        std::string label, path;
        int pages;
    };
    std::vector<File> files = {{"small (12 pages)", folder + "/small.pdf", 12},
                               {"500 pages", folder + "/large.pdf", 500}};
    for (const File& f : files)
        if (!quirra::fixtures::writePdf(f.path, quirra::fixtures::makeDeck(f.pages, 960, 540))) return 1;

    quirra::benchsupport::PdfiumReference engine;
    const std::string enginePath = (std::filesystem::path(plugin).parent_path() / "Quirra-pdfium.bin").string();
    if (!engine.load(enginePath)) {
        std::fprintf(stderr, "cannot load %s\n", enginePath.c_str());
        return 1;
    }

    std::string error;
    auto ctx = qhost::GlContext::create(640, 360, &error);
    auto lib = ctx ? qhost::PluginLibrary::load(plugin, &error) : nullptr;
    auto inst = lib ? qhost::Instance::create(*lib, 640, 360, &error) : nullptr;
    if (!inst) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    void* module = dlopen(plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto counters = module ? reinterpret_cast<QuirraCountersFn>(dlsym(module, "QuirraCounters")) : nullptr;
    if (!counters) {
        std::fprintf(stderr, "%s exports no QuirraCounters (a build made for testing does)\n", plugin.c_str());
        return 1;
    }
    constexpr double kHostFrame = 1.0 / 60.0;
    const auto framePeriod = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kHostFrame));
    auto frameUntil = [&](const std::string& name, double limit) {
        const auto start = Clock::now();
        auto next = start;
        while (seconds(Clock::now() - start) < limit) {
            inst->processFrame(*ctx);
            if (inst->displayName("Page").value_or("") == name) return seconds(Clock::now() - start);
            next += framePeriod;
            std::this_thread::sleep_until(next);
        }
        return -1.0;
    };

    constexpr int kRuns = 9;
    std::string table = "| file | PDFium load, count and page sizes (ms) | File to frame (ms) | ratio | goal: within 1.2x + one 60 Hz frame |\n"
                        "|---|---|---|---|---|\n";
    for (const File& f : files) {
        std::vector<double> ref, ours;
        for (int run = 0; run < kRuns; ++run) {
            inst->setText("File", "");
            if (frameUntil("Page (no PDF)", 10.0) < 0) return 1;
            if (!workerIdle(counters)) {
                std::fprintf(stderr, "the worker never let go of the document\n");
                return 1;
            }
            int pages = 0;
            ref.push_back(engine.open(f.path, &pages));
            if (pages != f.pages) {
                std::fprintf(stderr, "PDFium alone read %d pages of %s\n", pages, f.path.c_str());
                return 1;
            }
            // Start right after a frame, as a host's parameter change would arrive.
            inst->setText("File", f.path);
            const double t = frameUntil("Page 1 / " + std::to_string(f.pages), 30.0);
            if (t < 0) {
                std::fprintf(stderr, "%s never opened\n", f.path.c_str());
                return 1;
            }
            ours.push_back(t);
        }
        const double r = median(ref), o = median(ours);
        const bool met = o <= 1.2 * r + kHostFrame;
        char row[256];
        std::snprintf(row, sizeof row, "| %s | %.3f | %.3f | %.2f | %s |\n", f.label.c_str(), r * 1000, o * 1000,
                      o / r, met ? "met" : "missed");
        table += row;
    }
    inst->destroy();
    std::fputs(table.c_str(), stdout);
    if (!out.empty()) std::ofstream(out) << table;
    return 0;  // a benchmark reports; it does not fail
}
