// What playing a PDF from the bytes read at opening costs: PdfDoc::open of decks of several sizes
// read whole into memory against the same file read from disk as its pages are drawn (the way a
// file above the in-memory limit is read), side by side in this run; then the first render of
// every page, both ways. Medians of N alternating repetitions; the file is in the system's cache
// for both (it was just written), so the figures are the cost of the copy, not of the disk.
// Resident memory: the most an open document added over the repetitions (the file's bytes when
// held), free memory given back to the system before each.
//
//   quirra_pdf_bytes_bench [--reps N] [--out FILE]
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tools/make_fixtures_pdf.h"
#include "bench_stats.h"
#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"
#include "doc/platform.h"

namespace {

using namespace quirra;
using benchsupport::median;

// Resident bytes of this process.
int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

struct Figures {
    double openMs = 0, renderMs = 0;
    int64_t addedBytes = 0;
};

// Opens the file (held whole up to `held` bytes), renders a 320 x 180 preview of every page.
bool measure(const PdfEngine& engine, const std::string& path, int64_t held, Figures& out) {
    malloc_trim(0);  // freed memory goes back first, so that what the open takes shows
    const int64_t before = residentBytes();
    const double t0 = nowSeconds();
    OpenedPdf opened = PdfDoc::open(engine, path, std::string(), held);
    const double t1 = nowSeconds();
    if (opened.code != DocError::Ok) return false;
    out.addedBytes = residentBytes() - before;
    RenderRequest r;
    r.width = 320;
    r.height = 180;
    for (int page = 0; page < opened.doc->pageCount(); ++page) {
        r.page = page;
        PageBitmap bitmap;
        if (!opened.doc->renderPage(r, bitmap, {})) return false;
    }
    out.openMs = (t1 - t0) * 1000.0;
    out.renderMs = (nowSeconds() - t1) * 1000.0;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 5;
    std::string out;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--out") out = argv[i + 1];
    }
    const PdfEngine& engine = PdfEngine::ensure();
    if (!engine.ready) {
        std::fprintf(stderr, "%s\n", engine.failureText.c_str());
        return 1;
    }
    const std::string folder = (std::filesystem::temp_directory_path() / "quirra-bytes-bench").string();
    std::filesystem::create_directories(folder);

    std::string table =
        "| deck | file (MB) | open, in memory (ms) | open, from disk (ms) | ratio | every page once, in memory (ms) | "
        "from disk (ms) | ratio | resident added, in memory (MB) | from disk (MB) |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n";
    const struct {
        int pages, shapes;
    } decks[] = {{12, 200}, {100, 2000}, {200, 8000}};
    for (const auto& d : decks) {
        fixtures::FixtureDoc doc;
        for (int i = 0; i < d.pages; ++i) {
            fixtures::FixturePage page;
            page.width = 960;
            page.height = 540;
            page.fillerShapes = d.shapes;
            doc.pages.push_back(page);
        }
        const std::string path = folder + "/deck-" + std::to_string(d.pages) + ".pdf";
        if (!fixtures::writePdf(path, doc)) return 1;
        const double megabytes = static_cast<double>(fileSize(path)) / 1e6;
        std::vector<double> openHeld, openDisk, renderHeld, renderDisk, addedHeld, addedDisk;
        for (int rep = 0; rep < reps; ++rep) {
            Figures held, disk;
            if (!measure(engine, path, PdfDoc::kMaxBytesInMemory, held) || !measure(engine, path, 0, disk)) {
                std::fprintf(stderr, "%s did not open or render\n", path.c_str());
                return 1;
            }
            openHeld.push_back(held.openMs);
            openDisk.push_back(disk.openMs);
            renderHeld.push_back(held.renderMs);
            renderDisk.push_back(disk.renderMs);
            addedHeld.push_back(static_cast<double>(held.addedBytes) / 1e6);
            addedDisk.push_back(static_cast<double>(disk.addedBytes) / 1e6);
        }
        char row[512];
        const double oh = median(openHeld), od = median(openDisk), rh = median(renderHeld), rd = median(renderDisk);
        std::snprintf(row, sizeof row, "| %d pages | %.1f | %.2f | %.2f | %.2f | %.1f | %.1f | %.2f | %.1f | %.1f |\n",
                      d.pages, megabytes, oh, od, oh / od, rh, rd, rh / rd, *std::max_element(addedHeld.begin(), addedHeld.end()),
                      *std::max_element(addedDisk.begin(), addedDisk.end()));
        table += row;
    }
    std::fputs(table.c_str(), stdout);
    if (!out.empty()) std::ofstream(out) << table;
    return 0;  // a benchmark reports; it does not fail
}
