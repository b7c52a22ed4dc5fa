// The largest inputs within their caps, opened through the plugins as a host opens them:
//
//  1. A PDF of 100000 pages (the page cap): time from choosing it in "File" to the first frame
//     that has taken it, against PDFium alone loading it, counting its pages and reading their
//     sizes, as the plugin's open does.
//  2. A folder of 20000 small pictures (the picture cap): time from choosing one of them to
//     the first frame that has taken the folder, every header probed.
//
// For each, the growth of the process's resident memory over the instance's state before the
// choice: after the first frame, after two seconds of frames (pages drawn, background work
// done), and at its peak, against the worker's memory budget on this machine. Frames run at
// 60 a second, as a host draws, so the time is within one frame of the plugins' own. A
// benchmark reports: the exit code is 0 whether or not goals are met.
//
//   quirra_limits_bench PDF_PLUGIN SLIDES_PLUGIN [--out FILE]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tools/make_fixtures_pdf.h"
#include "../tools/make_pictures.h"
#include "bench_session.h"
#include "pdfium_reference.h"
#include "doc/platform.h"
#include "doc/worker.h"
#include "ffgl_host.h"
#include "gl_context.h"

namespace {

using Clock = std::chrono::steady_clock;
using quirra::benchsupport::kMiB;
using quirra::benchsupport::resetPeakResident;
using quirra::benchsupport::statusBytes;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Measure {
    double seconds = -1, first = 0, settled = 0, peak = 0;  // memory growth in bytes
};

// Chooses the path in "File" and frames at 60 a second until the display name reads
// `name`; then two more seconds of frames at 60 a second.
Measure openThrough(qhost::Instance& inst, qhost::GlContext& ctx, const char* parameter, const std::string& path,
                    const std::string& name) {
    Measure m;
    for (int i = 0; i < 30; ++i) inst.processFrame(ctx);
    const double base = statusBytes("VmRSS");
    resetPeakResident();
    const auto start = Clock::now();
    inst.setText("File", path);
    auto next = start;
    while (seconds(Clock::now() - start) < 120.0) {
        inst.processFrame(ctx);
        if (inst.displayName(parameter).value_or("") == name) {
            m.seconds = seconds(Clock::now() - start);
            break;
        }
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    m.first = statusBytes("VmRSS") - base;
    for (int i = 0; i < 120; ++i) {
        inst.processFrame(ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    m.settled = statusBytes("VmRSS") - base;
    m.peak = statusBytes("VmHWM") - base;
    return m;
}

std::string row(const char* what, const Measure& m, const std::string& reference) {
    char text[512];
    std::snprintf(text, sizeof text, "| %s | %s | %.0f | %.1f | %.1f | %.1f |\n", what, reference.c_str(),
                  m.seconds * 1000, m.first / kMiB, m.settled / kMiB, m.peak / kMiB);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PDF_PLUGIN SLIDES_PLUGIN [--out FILE]\n", argv[0]);
        return 2;
    }
    const std::string pdfPlugin = argv[1], slidesPlugin = argv[2];
    std::string out;
    for (int i = 3; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--out") out = argv[i + 1];
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);

    namespace fs = std::filesystem;
    const std::string folder = fs::temp_directory_path() / "quirra-limits-bench";
    fs::create_directories(folder + "/pictures");
    // 100000 pages of one shared content stream, as a long generated handout would be.
    const std::string pdf = folder + "/100000-pages.pdf";
    if (!fs::exists(pdf)) {
        quirra::fixtures::FixtureDoc doc = quirra::fixtures::makeDeck(1, 960, 540);
        doc.pages[0].number = 0;
        doc.pages.assign(100000, doc.pages[0]);
        if (!quirra::fixtures::writePdf(pdf, doc)) return 1;
    }
    const std::string pictures = folder + "/pictures";
    const auto tiny = quirra::fixtures::makePixels(16, 9, [](int x, int y) {
        return quirra::fixtures::Rgba{uint8_t(x * 15), uint8_t(y * 28), 128, 255};
    });
    for (int i = 0; i < 20000; ++i) {
        const std::string name = pictures + "/slide-" + std::to_string(i) + ".png";
        if (!fs::exists(name) && !quirra::fixtures::writePng(name, 16, 9, tiny)) return 1;
    }

    std::string error;
    auto ctx = qhost::GlContext::create(640, 360, &error);
    if (!ctx) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string table =
        "| input | reference (ms) | choice to frame (ms) | memory after it (MiB) | after 2 s (MiB) | peak (MiB) |\n"
        "|---|---|---|---|---|---|\n";
    {
        // PDFium alone, before the plugin is loaded: no worker shares the engine yet.
        int pages = 0;
        quirra::benchsupport::PdfiumReference engine;
        const std::string enginePath = (fs::path(pdfPlugin).parent_path() / "Quirra-pdfium.bin").string();
        if (!engine.load(enginePath)) {
            std::fprintf(stderr, "cannot load %s\n", enginePath.c_str());
            return 1;
        }
        const double reference = engine.open(pdf, &pages);
        auto lib = qhost::PluginLibrary::load(pdfPlugin, &error);
        auto inst = lib ? qhost::Instance::create(*lib, 640, 360, &error) : nullptr;
        if (!inst) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const Measure m = openThrough(*inst, *ctx, "Page", pdf, "Page 1 / 100000");
        char ref[128];
        std::snprintf(ref, sizeof ref, "PDFium load, count and sizes of %d pages: %.0f", pages, reference * 1000);
        table += row("PDF of 100000 pages", m, ref);
        inst->destroy();
    }
    {
        auto lib = qhost::PluginLibrary::load(slidesPlugin, &error);
        auto inst = lib ? qhost::Instance::create(*lib, 640, 360, &error) : nullptr;
        if (!inst) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const Measure m = openThrough(*inst, *ctx, "Slide", pictures + "/slide-0.png", "Slide 1 / 20000");
        table += row("folder of 20000 pictures", m, "-");
        inst->destroy();
    }
    char budget[256];
    std::snprintf(budget, sizeof budget,
                  "\nThe worker's memory budget on this machine: %.0f MiB; the texture budget of an output up to "
                  "1920 x 1080: 192 MiB.\n",
                  quirra::RenderWorker::memoryBudgetFor(quirra::totalPhysicalMemory()) / kMiB);
    table += budget;
    std::fputs(table.c_str(), stdout);
    if (!out.empty()) std::ofstream(out) << table;
    return 0;  // a benchmark reports; it does not fail
}
