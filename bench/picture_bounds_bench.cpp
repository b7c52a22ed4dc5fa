// Small files of huge pictures, each read as Quirra Slides reads a picture it prepares ahead:
// its folder opened (every header probed) and the picture drawn whole for a 1920 x 1080 output,
// in a child process of its own, so that each figure is that one picture's peak resident growth.
// Beside them, in the same run, the normal pictures of the same kinds (a 24-megapixel camera
// JPEG, a progressive and an interlaced picture) as the reference of what a real picture costs.
//
// Columns: what the reader did (drawn, or refused and why), the peak resident growth of the
// child over its state before the open, the folder document's own peak decode bytes (file bytes
// held, reduced pixels, whole-picture buffers of the reader), the time to the drawn frame (or the
// refusal), and the goal: no small file raises the peak by more than 400 MB. A benchmark
// reports: the exit code is 0 whether or not the goal is met.
//
//   quirra_picture_bounds_bench [--out FILE]
//   quirra_picture_bounds_bench --child FILE      (one picture; prints "result KEY VALUE" lines)

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tools/make_pictures.h"
#include "bench_child.h"
#include "bench_session.h"
#include "doc/folder_doc.h"
#include "doc/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace quirra::benchsupport;
namespace fx = quirra::fixtures;

int child(const std::string& file) {
    const double base = statusBytes("VmRSS");
    resetPeakResident();
    const double t0 = quirra::nowSeconds();
    auto opened = quirra::FolderDoc::open(file, 0, 0);
    quirra::FolderDoc* doc = opened.first.get();
    if (doc == nullptr || doc->pageCount() < 1) {
        result("opened", 0);
        return 0;
    }
    const quirra::PictureEntry& entry = doc->pictures()[0];
    result("opened", 1);
    result("fault", static_cast<double>(entry.fault));
    bool drawn = false;
    if (entry.width > 0 && entry.height > 0) {
        const double scale = std::min(1920.0 / entry.width, 1080.0 / entry.height);
        quirra::RenderRequest request;
        request.kind = 1;
        request.width = std::max(1, static_cast<int>(std::lround(entry.width * scale)));
        request.height = std::max(1, static_cast<int>(std::lround(entry.height * scale)));
        quirra::PageBitmap bitmap;
        drawn = doc->renderPage(request, bitmap, {});
    }
    result("drawn", drawn ? 1 : 0);
    result("seconds", quirra::nowSeconds() - t0);
    result("peak", statusBytes("VmHWM") - base);
    result("decodePeak", static_cast<double>(doc->peakDecodeBytes()));
    result("faultAfter", static_cast<double>(doc->pictures()[0].fault));
    return 0;
}

struct Case {
    const char* what;
    const char* name;
    std::vector<uint8_t> bytes;  // or written by a writer below
    bool small;                  // one of the small files the goal is about
};

const char* faultName(int fault) {
    switch (fault) {
        case 0: return "none";
        case 1: return "unreadable";
        case 2: return "not a picture";
        case 3: return "no size";
        case 4: return "too large";
        case 5: return "damaged";
        default: return "?";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
    std::string outPath;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--out") outPath = argv[i + 1];

    const fs::path root = fs::temp_directory_path() / "quirra-picture-bounds-bench";
    fs::create_directories(root);
    std::vector<Case> cases;
    cases.push_back({"PNG of 160 000 000 x 1", "wide.png", fx::makeFlatPng(160000000, 1, 8, 0, false), true});
    cases.push_back({"TGA header of 16000 x 10000", "header.tga", fx::makeTgaHeader(16000, 10000), true});
    cases.push_back({"progressive JPEG header of 12600 x 12600", "header.jpg",
                     fx::makeProgressiveJpegHeader(12600, 12600), true});
    cases.push_back({"interlaced PNG of 12600 x 12600", "interlaced.png", fx::makeFlatPng(12600, 12600, 1, 0, true),
                     true});
    cases.push_back({"BMP header of 16000 x 10000", "header.bmp", fx::makeBmpHeader(16000, 10000), true});
    cases.push_back({"PSD header of 16000 x 10000", "header.psd", fx::makePsdHeader(16000, 10000), true});
    cases.push_back({"scan bomb: JPEG of 16000 x 10000, 10000 scans", "bomb.jpg",
                     fx::makeJpegScanBomb(16000, 10000, 10000), true});
    cases.push_back({"scan bomb: JPEG of 4000 x 3000, 5000 scans", "bomb-small.jpg",
                     fx::makeJpegScanBomb(4000, 3000, 5000), true});
    // The references: real pictures of the same kinds.
    const auto photo = [](int y, uint8_t* row, int w) {
        for (int x = 0; x < w; ++x) {
            row[x * 4 + 0] = uint8_t((x * 7 + y * 3) ^ (x / 13));
            row[x * 4 + 1] = uint8_t(128 + 100 * std::sin(x * 0.01 + y * 0.02));
            row[x * 4 + 2] = uint8_t((y * 5) ^ (x / 9));
            row[x * 4 + 3] = 255;
        }
    };
    struct Written {
        const char* what;
        const char* name;
        int w, h;
        int kind;  // 0 baseline JPEG, 1 progressive JPEG, 2 interlaced PNG
    };
    const Written references[] = {{"reference: camera JPEG of 6000 x 4000", "camera.jpg", 6000, 4000, 0},
                                  {"reference: progressive JPEG of 6000 x 4000", "progressive.jpg", 6000, 4000, 1},
                                  {"reference: interlaced PNG of 3000 x 2000", "interlaced-photo.png", 3000, 2000, 2}};

    std::vector<std::pair<std::string, std::string>> runs;  // what, file
    for (const Case& c : cases) {
        const fs::path dir = root / c.name;
        fs::create_directories(dir);
        const std::string file = (dir / c.name).string();
        if (!fx::writeBytes(file, c.bytes)) return 1;
        runs.push_back({c.what, file});
    }
    for (const Written& r : references) {
        const fs::path dir = root / r.name;
        fs::create_directories(dir);
        const std::string file = (dir / r.name).string();
        if (!fs::exists(file)) {
            const int w = r.w;
            const fx::RowSource rows = [&](int y, uint8_t* row) { photo(y, row, w); };
            const bool ok = r.kind == 2 ? fx::writePngRows(file, r.w, r.h, rows, fx::PngKind::Interlaced)
                                        : fx::writeJpegRows(file, r.w, r.h, rows,
                                                            r.kind == 1 ? fx::JpegKind::Progressive : fx::JpegKind::Baseline);
            if (!ok) return 1;
        }
        runs.push_back({r.what, file});
    }

    std::string table = format("Small files of huge pictures, each opened and drawn for 1920 x 1080 in a process of its "
                               "own (load %s)\n\n",
                               loadAverage().c_str());
    table += "| picture | file bytes | result | peak resident growth (MB) | decode peak (MB) | seconds | goal (< 400 MB) |\n";
    table += "|---|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < runs.size(); ++i) {
        const ChildResult r = runChild({runs[i].second}, 300.0);
        const bool small = i < cases.size();
        std::string what;
        if (!r.finished) {
            what = "did not finish in 300 s";
        } else if (r.value("drawn") == 1) {
            what = "drawn";
        } else {
            const int fault = static_cast<int>(r.value("faultAfter", 0));
            what = format("refused (%s)", faultName(fault));
        }
        const double peakMb = r.value("peak", 0) / 1e6;
        const std::string line = format("| %s | %llu | %s | %.1f | %.1f | %.2f | %s |\n", runs[i].first.c_str(),
                        static_cast<unsigned long long>(fs::file_size(runs[i].second)), what.c_str(), peakMb,
                        r.value("decodePeak", 0) / 1e6, r.finished ? r.value("seconds", 0) : r.seconds,
                        small ? goalResult(r.finished && peakMb < 400.0).c_str() : "-");
        table += line;
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    }
    std::printf("\n%s", table.c_str());
    if (!outPath.empty()) std::ofstream(outPath) << table;
    return 0;
}
