// Time from choosing a file in "File" to the first frame that has taken the published document
// (its page count shows in the "Page" display name), against PDFium alone loading the same
// file and counting its pages. Frames run every millisecond so that the figure shows the
// plugin's own latency; the goal allows one 60 Hz host frame on top.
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
#include "ffgl_host.h"
#include "gl_context.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using quirra::benchsupport::median;

// PDFium alone: load and count, as its own C interface does it.
struct Engine {
    void* lib = nullptr;
    void (*init)() = nullptr;
    void* (*load)(const char*, const char*) = nullptr;
    int (*count)(void*) = nullptr;
    void (*close)(void*) = nullptr;

    bool open(const std::string& path) {
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        init = reinterpret_cast<void (*)()>(dlsym(lib, "FPDF_InitLibrary"));
        load = reinterpret_cast<void* (*)(const char*, const char*)>(dlsym(lib, "FPDF_LoadDocument"));
        count = reinterpret_cast<int (*)(void*)>(dlsym(lib, "FPDF_GetPageCount"));
        close = reinterpret_cast<void (*)(void*)>(dlsym(lib, "FPDF_CloseDocument"));
        if (!init || !load || !count || !close) return false;
        init();
        return true;
    }
    double loadAndCount(const std::string& file, int* pages) {
        const auto t0 = Clock::now();
        void* doc = load(file.c_str(), nullptr);
        *pages = doc ? count(doc) : -1;
        if (doc) close(doc);
        return seconds(Clock::now() - t0);
    }
};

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

    Engine engine;
    const std::string enginePath = (std::filesystem::path(plugin).parent_path() / "Quirra-pdfium.bin").string();
    if (!engine.open(enginePath)) {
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
    const auto framePeriod = std::chrono::microseconds(1000);
    constexpr double kHostFrame = 1.0 / 60.0;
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
    std::string table = "| file | PDFium load + count (ms) | File to frame (ms) | ratio | goal: within 1.2x + one 60 Hz frame |\n"
                        "|---|---|---|---|---|\n";
    for (const File& f : files) {
        std::vector<double> ref, ours;
        for (int run = 0; run < kRuns; ++run) {
            int pages = 0;
            ref.push_back(engine.loadAndCount(f.path, &pages));
            inst->setText("File", "");
            if (frameUntil("Page (no PDF)", 10.0) < 0) return 1;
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
