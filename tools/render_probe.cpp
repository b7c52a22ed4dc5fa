// Opens a PDF through PdfDoc and renders its first page once, printing how long each step took:
//   quirra_render_probe FILE [WIDTH HEIGHT] [--max-slices N]
// The render's first cancel check comes after the page was loaded (its content parsed) and a
// first slice drawn, so "first check" tells the parse apart from the drawing. --max-slices gives
// the render up at that check. Run hostile files only under limits, for example
//   prlimit --as=3000000000 timeout 60 /usr/bin/time -v quirra_render_probe FILE 1920 1080
// Exit status: 0 drawn, 1 not drawn (failed or given up), 2 usage, 3 not opened.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quirra;
    std::string path;
    int width = 1920, height = 1080, maxSlices = -1, sizes = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-slices") == 0 && i + 1 < argc) {
            maxSlices = std::atoi(argv[++i]);
        } else if (path.empty()) {
            path = argv[i];
        } else if (sizes == 0) {
            width = std::atoi(argv[i]);
            ++sizes;
        } else if (sizes == 1) {
            height = std::atoi(argv[i]);
            ++sizes;
        } else {
            path.clear();
            break;
        }
    }
    if (path.empty() || sizes == 1 || width < 1 || height < 1) {
        std::fprintf(stderr, "usage: %s FILE [WIDTH HEIGHT] [--max-slices N]\n", argv[0]);
        return 2;
    }
    const PdfEngine& engine = PdfEngine::ensure();
    if (!engine.ready) {
        std::fprintf(stderr, "The PDF engine did not load: %s\n", engine.failureText.c_str());
        return 3;
    }

    const auto start = std::chrono::steady_clock::now();
    OpenedPdf opened = PdfDoc::open(engine, path, std::string());
    if (opened.code != DocError::Ok) {
        std::printf("open: failed (code %d) after %.3f s\n", static_cast<int>(opened.code), secondsSince(start));
        return 3;
    }
    const auto [w, h] = opened.doc->pageSize(0);
    std::printf("open: %.3f s, %d pages, page 1 %.1f x %.1f points\n", secondsSince(start), opened.doc->pageCount(), w,
                h);
    std::fflush(stdout);

    RenderRequest request;
    request.width = width;
    request.height = height;
    PageBitmap bitmap;
    int checks = 0;
    double firstCheck = -1;
    const auto renderStart = std::chrono::steady_clock::now();
    const bool drawn = opened.doc->renderPage(request, bitmap, [&] {
        if (checks++ == 0) firstCheck = secondsSince(renderStart);
        return maxSlices >= 0 && checks > maxSlices;
    });
    std::printf("render %dx%d: %s in %.3f s, first check after %.3f s, %d checks\n", width, height,
                drawn ? "drawn" : "not drawn", secondsSince(renderStart), firstCheck, checks);
    return drawn ? 0 : 1;
}
