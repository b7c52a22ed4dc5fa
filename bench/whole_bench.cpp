// What the look at whether a picture file is whole costs: pictures::checkWhole over a
// 24-megapixel JPEG (baseline and progressive, 6000 x 4000, with noise so that it is as large as
// a camera's) against reading the same file into memory with one fread, side by side in this
// run. Medians of N alternating repetitions; the file is in the system's cache for both (it was
// just written), so the figures are the cost of the walk against that of the copy, not the disk.
//
//   quirra_whole_bench [--reps N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../tools/make_pictures.h"
#include "bench_stats.h"
#include "pictures/picture.h"
#include "pictures/whole.h"

namespace {

using namespace quirra;
using benchsupport::median;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A camera-like picture: soft gradients under a few levels of noise.
void row(int y, uint8_t* out, int width) {
    uint32_t seed = 2654435761u * uint32_t(y + 1);
    for (int x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 27) - 16;
        out[x * 4] = uint8_t(std::clamp(x / 24 + noise, 0, 255));
        out[x * 4 + 1] = uint8_t(std::clamp(y / 16 + noise, 0, 255));
        out[x * 4 + 2] = uint8_t(std::clamp(((x + y) / 40) + noise / 2, 0, 255));
        out[x * 4 + 3] = 255;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));

    const std::string folder = (std::filesystem::temp_directory_path() / "quirra-whole-bench").string();
    std::filesystem::create_directories(folder);
    const int width = 6000, height = 4000;
    std::printf("%-12s %8s %10s %14s %14s %8s %10s\n", "JPEG", "MB", "looked MB", "checkWhole ms", "fread ms", "ratio",
                "look GB/s");
    for (const fixtures::JpegKind kind : {fixtures::JpegKind::Baseline, fixtures::JpegKind::Progressive}) {
        const bool progressive = kind == fixtures::JpegKind::Progressive;
        const std::string path = folder + (progressive ? "/progressive.jpg" : "/baseline.jpg");
        if (!fixtures::writeJpegRows(path, width, height, [&](int y, uint8_t* out) { row(y, out, width); }, kind, 92, 6)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        const uint64_t size = std::filesystem::file_size(path);
        std::unique_ptr<uint8_t[]> memory(new uint8_t[size]);
        std::vector<double> look, copy;
        uint64_t looked = 0;
        for (int r = 0; r < reps; ++r) {
            FILE* f = std::fopen(path.c_str(), "rb");
            if (f == nullptr) return 1;
            const double t0 = seconds();
            uint64_t bytesRead = 0;
            const pictures::Wholeness w = pictures::checkWhole(f, size, pictures::Format::Jpeg, &bytesRead);
            const double t1 = seconds();
            std::fclose(f);
            looked = bytesRead;
            if (w != pictures::Wholeness::Whole) {
                std::fprintf(stderr, "%s is not whole to the look\n", path.c_str());
                return 1;
            }
            f = std::fopen(path.c_str(), "rb");
            if (f == nullptr) return 1;
            const double t2 = seconds();
            const size_t got = std::fread(memory.get(), 1, size, f);
            const double t3 = seconds();
            std::fclose(f);
            if (got != size) return 1;
            look.push_back((t1 - t0) * 1000.0);
            copy.push_back((t3 - t2) * 1000.0);
        }
        const double lookMs = median(look), copyMs = median(copy);
        std::printf("%-12s %8.2f %10.2f %14.2f %14.2f %8.2f %10.1f\n", progressive ? "progressive" : "baseline",
                    double(size) / 1e6, double(looked) / 1e6, lookMs, copyMs, lookMs / copyMs,
                    double(size) / 1e6 / lookMs);
        std::filesystem::remove(path);
    }
    std::filesystem::remove(folder);
    return 0;
}
