// What rendering in interruptible slices costs, and how quickly a render can be abandoned.
//
//   quirra_pdf_render_bench [--fixtures DIR] [--reps N] [--out FILE]
//                           [--cost-only | --latency-only | --forms-only]
//
// Table 1: a 1080-pixel-high detail of a page through PdfDoc::renderPage (12 ms slices, a
// cancel check at every pause) against one uninterrupted FPDF_RenderPageBitmap of the same
// page at the same size, side by side in this run; medians of N alternating repetitions.
// Table 2: cancel latency on every PDF of the fixture set (first pages of each): the longest
// stretch between asking for a render and its first pause (the page load cannot pause), and
// the longest slice after that. A render that is no longer wanted stops within the larger. The
// page load time is shown beside them: the engine cannot pause while it parses a page.
// Table 3: what drawing the form layer adds: the same 1080-pixel-high detail through
// PdfDoc::renderPage with the engine as loaded and with a copy of it that lacks the form
// layer, alternating in this run; on pages with and without form fields.
#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tools/make_fixtures_pdf.h"
#include "../tools/make_form_pdf.h"
#include "bench_stats.h"
#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"
#include "doc/pdf_file.h"
#include "doc/platform.h"
#include "doc/worker.h"

namespace {

using namespace quirra;
namespace fs = std::filesystem;

// Height of every detail render in all three tables; the width follows from the page's shape in
// detailOf.
constexpr int kDetailHeight = 1080;

using benchsupport::median;

// The plain engine path: the file read through the same kind of reader, one page loaded once.
class DirectPage {
public:
    // Stops at the first step that fails and leaves page_ null, which is what valid() tests; the
    // destructor then releases only what was obtained. The engine reads the file through access_,
    // whose param is this object's address, so the object has to stay where it was built for as
    // long as the document is open.
    DirectPage(const PdfEngine& engine, const std::string& path, int index) : engine_(engine) {
        file_ = openForRead(path);
        const int64_t length = fileSize(path);
        if (file_ == nullptr || length < 1) return;
        length_ = static_cast<uint64_t>(length);
        access_.fileLength = static_cast<unsigned long>(length);
        access_.getBlock = &DirectPage::read;
        access_.param = this;
        // PDFium goes on calling the reader after this returns, while pages load and draw. That is
        // why access_ and the FILE are members and not locals.
        document_ = engine_.loadCustomDocument(&access_, nullptr);
        if (document_ == nullptr) return;
        // Only the page load is timed; opening the document stays outside the figure.
        const double start = nowSeconds();
        page_ = engine_.loadPage(document_, index);
        loadSeconds_ = nowSeconds() - start;
    }
    // Page before document, document before file: a page belongs to its document, and the document
    // reads through file_ until it is closed.
    ~DirectPage() {
        if (page_ != nullptr) engine_.closePage(page_);
        if (document_ != nullptr) engine_.closeDocument(document_);
        if (file_ != nullptr) std::fclose(file_);
    }
    bool valid() const { return page_ != nullptr; }
    // How long the engine took to load (parse) the page, which it cannot interrupt.
    double loadSeconds() const { return loadSeconds_; }

    // One uninterrupted render into a caller-owned buffer on white paper.
    void render(int width, int height, std::vector<uint8_t>& pixels) const {
        // Rows are packed without padding, so the stride is width * 4; a 1920 x 1080 detail takes
        // 8294400 bytes. When the size repeats, assign reuses the vector's memory, so timed runs
        // after the first pay for clearing the buffer but not for allocating it.
        pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
        // The bitmap draws straight into the caller's vector. Destroying it below drops only the
        // handle and leaves the pixels in place.
        pdfium::Bitmap bitmap = engine_.bitmapCreateEx(width, height, pdfium::kBitmapBgra, pixels.data(), width * 4);
        engine_.bitmapFillRect(bitmap, 0, 0, width, height, 0xFFFFFFFFu);
        engine_.renderPageBitmap(bitmap, page_, 0, 0, width, height, 0, pdfium::kRenderAnnotations);
        engine_.bitmapDestroy(bitmap);
    }

private:
    // Reader callback for PDFium: 1 when the whole block was delivered, 0 otherwise; a short read
    // counts as a failure.
    static int read(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
        auto* self = static_cast<DirectPage*>(param);
        // Subtracting instead of adding keeps the test free of overflow, and the first half makes
        // sure the subtraction cannot wrap. With a length of 1000, position 990 and size 20, only
        // 10 bytes remain, so the read is refused.
        if (position > self->length_ || size > self->length_ - position) return 0;
        if (!seekFileTo(self->file_, position)) return 0;
        return std::fread(buffer, 1, size, self->file_) == size ? 1 : 0;
    }

    const PdfEngine& engine_;
    FILE* file_ = nullptr;
    uint64_t length_ = 0;
    pdfium::FileAccess access_{};
    pdfium::Document document_ = nullptr;
    pdfium::Page page_ = nullptr;
    double loadSeconds_ = 0.0;
};

// Request for a whole page at the fixed height, with the width in proportion: a 960 x 540 page
// gives 1080 * 960 / 540 = 1920, a 4:3 page 1440. The lower bound of 1 keeps a very narrow page
// from rounding to a width of zero.
RenderRequest detailOf(const PdfDoc& doc, int page) {
    const auto size = doc.pageSize(page);
    RenderRequest r;
    r.page = page;
    r.kind = 1;
    r.height = kDetailHeight;
    r.width = std::max(1, static_cast<int>(std::lround(kDetailHeight * size.first / size.second)));
    return r;
}

// A page to measure: the label printed in its row, the file, and a zero-based page index.
// cancelLatency ignores the index and walks the file's first pages itself.
struct Subject {
    std::string label;
    std::string path;
    int page;
};

// Sends each line to stdout and, when a file is set, to that too. It does not own the file: main
// opens and closes it.
struct Output {
    FILE* file = nullptr;
    // The attribute lets the compiler check arguments against the format. The numbers are 2 and 3
    // because the implicit this counts as the first argument.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        std::fputs(buffer, stdout);
        if (file != nullptr) std::fputs(buffer, file);
    }
};

// Table 1. Each subject is opened twice, once as a PdfDoc and once as a DirectPage, and both
// render at the same size into reused buffers. A subject that cannot be opened or loaded gets a
// row saying so and adds nothing to the summary ratios.
void sliceCost(const PdfEngine& engine, const std::vector<Subject>& subjects, int reps, Output& out) {
    out.line("Sliced rendering cost: 1080-pixel-high detail, median of up to %d alternating runs\n\n", reps);
    out.line("%-44s %11s %11s %11s %8s %7s\n", "page", "size", "direct ms", "sliced ms", "ratio", "slices");
    std::vector<double> ratios;
    for (const Subject& s : subjects) {
        OpenedPdf opened = PdfDoc::open(engine, s.path, "");
        if (!opened.doc || s.page >= opened.doc->pageCount()) {
            out.line("%-44s cannot be opened\n", s.label.c_str());
            continue;
        }
        PdfDoc& doc = *opened.doc;
        DirectPage direct(engine, s.path, s.page);
        if (!direct.valid()) {
            out.line("%-44s page cannot be loaded\n", s.label.c_str());
            continue;
        }
        const RenderRequest request = detailOf(doc, s.page);
        std::vector<uint8_t> pixels;
        PageBitmap bitmap;
        int slices = 0;
        // Returning false lets the render carry on, so this check never cancels anything; it only
        // counts the pauses.
        const CancelCheck keepGoing = [&slices] {
            ++slices;
            return false;
        };
        // Both pages parsed and warm before timing.
        direct.render(request.width, request.height, pixels);
        doc.renderPage(request, bitmap, keepGoing);

        // Slow pages get fewer repetitions (at least 3) so one page cannot hold the run for minutes.
        const double warm = nowSeconds();
        // A second direct render, now warm, estimates what one repetition costs and so sets the
        // number of runs.
        direct.render(request.width, request.height, pixels);
        const double once = nowSeconds() - warm;
        // Aims at about ten seconds of direct rendering. With reps at 9, a 0.5 s page gets all 9
        // runs, a 2 s page 5, and an 8 s page 1, which is raised to 3. If reps is below 3, reps
        // itself is the floor. The 1e-6 keeps an unmeasurably short time from dividing by zero.
        const int runs = std::max(std::min(reps, 3), std::min(reps, static_cast<int>(10.0 / std::max(once, 1e-6))));

        std::vector<double> directTimes, slicedTimes;
        int lastSlices = 0;
        for (int i = 0; i < runs; ++i) {
            double t0 = nowSeconds();
            direct.render(request.width, request.height, pixels);
            directTimes.push_back(nowSeconds() - t0);
            // The counter also ran during the warm-up and the previous repetition, so it starts
            // again for each run.
            slices = 0;
            t0 = nowSeconds();
            const bool ok = doc.renderPage(request, bitmap, keepGoing);
            slicedTimes.push_back(nowSeconds() - t0);
            // n pauses cut a render into n + 1 slices. The column shows the last run's count, or
            // -1 if that run failed.
            lastSlices = slices + 1;
            if (!ok) lastSlices = -1;
        }
        const double d = median(directTimes), sl = median(slicedTimes);
        const double ratio = d > 0 ? sl / d : 0.0;
        ratios.push_back(ratio);
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", request.width, request.height);
        out.line("%-44s %11s %11.2f %11.2f %8.3f %7d\n", s.label.c_str(), size, d * 1000, sl * 1000, ratio, lastSlices);
    }
    // With no subject measured there is no largest element to dereference, so the summary is left
    // out.
    if (!ratios.empty()) {
        out.line("\nratio sliced / direct: median %.3f, worst %.3f (goal: within 1.02)\n\n", median(ratios),
                 *std::max_element(ratios.begin(), ratios.end()));
    }
}

// Table 2. Nothing is really cancelled: each render runs to its end while the check records the
// time of every pause, and the gaps between them are the longest a cancel could have to wait.
// Pauses at 40, 52 and 65 ms with the end at 70 ms give a first stretch of 40 ms and a longest
// slice of 13 ms.
void cancelLatency(const PdfEngine& engine, const std::vector<Subject>& files, int pagesPerFile, Output& out) {
    out.line("Cancel latency: first %d pages of each file, cold page cache, 1080-pixel-high detail\n\n",
             pagesPerFile);
    out.line("%-44s %6s %12s %15s %15s %11s\n", "file", "pages", "page load ms", "to 1st pause ms", "longest slice",
             "whole ms");
    double worstFirst = 0, worstSlice = 0;
    std::string worstFile;
    for (const Subject& f : files) {
        OpenedPdf opened = PdfDoc::open(engine, f.path, "");
        if (!opened.doc) continue;
        PdfDoc& doc = *opened.doc;
        const int pages = std::min(pagesPerFile, doc.pageCount());
        double fileFirst = 0, fileSlice = 0, fileWhole = 0, fileLoad = 0;
        for (int p = 0; p < pages; ++p) {
            // Loaded through a temporary that is closed again at the end of this statement, before
            // the document for the timed render is opened.
            fileLoad = std::max(fileLoad, DirectPage(engine, f.path, p).loadSeconds());
            // A fresh document each time, so the page load is part of the first stretch.
            OpenedPdf cold = PdfDoc::open(engine, f.path, "");
            const RenderRequest request = detailOf(*cold.doc, p);
            std::vector<double> pauses;
            PageBitmap bitmap;
            const double start = nowSeconds();
            cold.doc->renderPage(request, bitmap, [&pauses] {
                pauses.push_back(nowSeconds());
                return false;
            });
            const double end = nowSeconds();
            // A render that never paused counts whole as the first stretch, since a cancel could
            // not have taken effect before its end.
            const double first = (pauses.empty() ? end : pauses.front()) - start;
            double slice = 0;
            for (size_t i = 1; i < pauses.size(); ++i) slice = std::max(slice, pauses[i] - pauses[i - 1]);
            // The stretch from the last pause to the end is a slice too.
            if (!pauses.empty()) slice = std::max(slice, end - pauses.back());
            // Each maximum is kept on its own, so the figures in one row may come from different
            // pages.
            fileFirst = std::max(fileFirst, first);
            fileSlice = std::max(fileSlice, slice);
            fileWhole = std::max(fileWhole, end - start);
        }
        if (fileFirst > worstFirst) {
            worstFirst = fileFirst;
            worstFile = f.label;
        }
        worstSlice = std::max(worstSlice, fileSlice);
        out.line("%-44s %6d %12.1f %15.1f %15.1f %11.1f\n", f.label.c_str(), pages, fileLoad * 1000, fileFirst * 1000,
                 fileSlice * 1000, fileWhole * 1000);
    }
    out.line("\nworst cancel latency: %.1f ms before the first pause (%s); longest slice %.1f ms\n", worstFirst * 1000,
             worstFile.c_str(), worstSlice * 1000);
}

// Fixture PDFs that open without a password, from the manifest.
std::vector<Subject> fixtureFiles(const std::string& folder) {
    std::vector<Subject> files;
    FILE* manifest = std::fopen((folder + "/fixtures.tsv").c_str(), "rb");
    // Without a manifest the list is empty, and main still measures the generated file it puts in
    // front.
    if (manifest == nullptr) return files;
    char line[8192];
    while (std::fgets(line, sizeof line, manifest) != nullptr) {
        std::string text(line);
        if (text.rfind("pdf/", 0) != 0) continue;
        std::vector<std::string> fields;
        size_t start = 0;
        // Stores only fields that a tab ends; what follows the last tab, line break included, is
        // dropped. The status in the sixth column is therefore seen only when another column
        // follows it.
        for (size_t end; (end = text.find('\t', start)) != std::string::npos; start = end + 1) {
            fields.push_back(text.substr(start, end - start));
        }
        if (fields.size() < 6 || fields[5] != "ok") continue;
        // The label is the manifest path without its leading "pdf/".
        files.push_back({fields[0].substr(4), folder + "/" + fields[0], 0});
    }
    std::fclose(manifest);
    return files;
}

}  // namespace

// Table 3. The same file is opened with two engines, and the two documents are rendered in turn.
// Unlike sliceCost, it always makes the full number of repetitions, however slow the page.
void formCost(const PdfEngine& engine, const std::vector<Subject>& subjects, int reps, Output& out) {
    out.line("Form layer cost: 1080-pixel-high detail, median of %d alternating runs\n\n", reps);
    // Without a form layer there is nothing to compare, so the engine's own explanation takes the
    // table's place.
    if (!engine.drawsForms()) {
        out.line("%s\n\n", engine.formsText.c_str());
        return;
    }
    // A copy that differs only in the cleared fflDraw entry, so the engine the other tables use is
    // untouched. It is declared outside the loop and so outlives every document opened with it.
    PdfEngine bare = engine;
    bare.fflDraw = nullptr;
    out.line("%-44s %11s %11s %11s %8s\n", "page", "size", "no form ms", "form ms", "ratio");
    for (const Subject& s : subjects) {
        OpenedPdf withForms = PdfDoc::open(engine, s.path, "");
        OpenedPdf without = PdfDoc::open(bare, s.path, "");
        if (!withForms.doc || !without.doc || s.page >= withForms.doc->pageCount()) {
            out.line("%-44s cannot be opened\n", s.label.c_str());
            continue;
        }
        const RenderRequest request = detailOf(*withForms.doc, s.page);
        PageBitmap bitmap;
        // Both pages parsed and warm before timing.
        withForms.doc->renderPage(request, bitmap, {});
        without.doc->renderPage(request, bitmap, {});
        std::vector<double> formTimes, bareTimes;
        for (int i = 0; i < reps; ++i) {
            double t0 = nowSeconds();
            without.doc->renderPage(request, bitmap, {});
            bareTimes.push_back(nowSeconds() - t0);
            t0 = nowSeconds();
            withForms.doc->renderPage(request, bitmap, {});
            formTimes.push_back(nowSeconds() - t0);
        }
        const double b = median(bareTimes), f = median(formTimes);
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", request.width, request.height);
        out.line("%-44s %11s %11.2f %11.2f %8.3f\n", s.label.c_str(), size, b * 1000, f * 1000, b > 0 ? f / b : 0.0);
    }
    out.line("\n");
}

// Exit codes: 2 for a bad command line, 1 when the engine is not ready or the output file cannot
// be written, 0 otherwise, whatever the figures say.
int main(int argc, char** argv) {
    std::string fixtures = std::string(QUIRRA_SOURCE_DIR) + "/../shared/fixtures";
    std::string outPath;
    int reps = 9;
    bool cost = true, latency = true, forms = true;
    for (int i = 1; i < argc; ++i) {
        // An option that takes a value matches only if another argument follows; as the last
        // argument it falls through to the usage text.
        if (!std::strcmp(argv[i], "--fixtures") && i + 1 < argc) fixtures = argv[++i];
        else if (!std::strcmp(argv[i], "--cost-only")) latency = forms = false;
        else if (!std::strcmp(argv[i], "--latency-only")) cost = forms = false;
        else if (!std::strcmp(argv[i], "--forms-only")) cost = latency = false;
        else if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) outPath = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--fixtures DIR] [--reps N] [--out FILE] [--cost-only | --latency-only | "
                         "--forms-only]\n",
                         argv[0]);
            return 2;
        }
    }
    const PdfEngine& engine = PdfEngine::ensure();
    if (!engine.ready) {
        std::fprintf(stderr, "%s\n", engine.failureText.c_str());
        return 1;
    }
    Output out;
    if (!outPath.empty()) {
        // Opened before anything is measured, so a path that cannot be written ends the run at
        // once and not after minutes of rendering.
        out.file = std::fopen(outPath.c_str(), "w");
        if (out.file == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
            return 1;
        }
    }

    // Generated pages: a heavy vector page and a plain slide.
    const std::string scratch = (fs::temp_directory_path() / "quirra-pdf-bench").string();
    fs::create_directories(scratch);
    // The local string of the same name does not get in the way: before :: the compiler looks only
    // for namespaces and types.
    fixtures::FixtureDoc heavy;
    fixtures::FixturePage slow;
    slow.width = 960;
    slow.height = 540;
    slow.fillerShapes = 40000;
    heavy.pages.push_back(slow);
    const std::string heavyPath = scratch + "/heavy-vector.pdf";
    const std::string deckPath = scratch + "/deck-16x9.pdf";
    fixtures::writePdf(heavyPath, heavy);
    fixtures::writePdf(deckPath, fixtures::makeDeck(3, 960, 540));

    std::vector<Subject> subjects = {
        {"generated: 40000 vector shapes", heavyPath, 0},
        {"generated: 16:9 slide", deckPath, 0},
    };
    const char* const real[][2] = {
        {"slides-beamer-4x3.pdf p1", "pdf/slides-beamer-4x3.pdf"},
        {"slides-powerpoint-2013.pdf p1", "pdf/slides-powerpoint-2013.pdf"},
        {"transparency-blendmodes-tcpdf.pdf p1", "pdf/transparency-blendmodes-tcpdf.pdf"},
        {"transparency-group-illustrator.pdf p1", "pdf/transparency-group-illustrator.pdf"},
        {"scanned-ricoh-a5.pdf p1", "pdf/scanned-ricoh-a5.pdf"},
        {"cjk-japanese-chinese-korean.pdf p1", "pdf/cjk-japanese-chinese-korean.pdf"},
        {"ordinary-pdflatex-4-pages.pdf p1", "pdf/ordinary-pdflatex-4-pages.pdf"},
        {"huge-mediabox.pdf p1", "pdf/huge-mediabox.pdf"},
    };
    for (const auto& r : real) subjects.push_back({r[0], fixtures + "/" + r[1], 0});

    if (cost) sliceCost(engine, subjects, reps, out);
    if (forms) {
        const std::string formPath = scratch + "/form.pdf";
        fixtures::writeBytes(formPath, fixtures::makeFormPdf());
        // Two pages with fields and two without; the latter show what the form pass costs where it
        // has no field to draw.
        const std::vector<Subject> pages = {
            {"generated: filled-in form, 6 fields", formPath, 0},
            {"forms-pdflatex.pdf p1 (3 empty fields)", fixtures + "/pdf/forms-pdflatex.pdf", 0},
            {"generated: 16:9 slide (no fields)", deckPath, 0},
            {"slides-beamer-4x3.pdf p1 (no fields)", fixtures + "/pdf/slides-beamer-4x3.pdf", 0},
        };
        formCost(engine, pages, reps, out);
    }
    if (latency) {
        std::vector<Subject> files = fixtureFiles(fixtures);
        // The generated page is not in the manifest, so it is added by hand, in front of the
        // fixtures.
        files.insert(files.begin(), {"generated: 40000 vector shapes", heavyPath, 0});
        cancelLatency(engine, files, 5, out);
    }

    if (out.file != nullptr) std::fclose(out.file);
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so leftover scratch
    // files do not change the result of a finished run.
    fs::remove_all(scratch, ignored);
    return 0;
}
