// PDF files from outside, mutated from our generated ones: the open step (size checks, the
// block reader PDFium reads through, the password retry, page count and sizes) and a small
// sliced render of the first page, all through the real PDFium beside this program.
// The bytes live in an in-memory file reached by its /proc path, so no disk is touched.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile() {
        fd = memfd_create("quirra-fuzz.pdf", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void store(const uint8_t* data, size_t size) {
        require(ftruncate(fd, 0) == 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            require(n > 0);
            done += static_cast<size_t>(n);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quirra;
    static MemoryFile file;
    static const PdfEngine& engine = PdfEngine::ensure();
    if (!engine.ready) {
        std::fprintf(stderr, "The PDF engine did not load: %s\n", engine.failureText.c_str());
        std::abort();
    }
    file.store(data, size);

    // The password our encrypted seeds use; a wrong one must fall back or ask, never crash.
    OpenedPdf opened = PdfDoc::open(engine, file.path, "quirra");
    if (opened.code != DocError::Ok) {
        require(opened.doc == nullptr);
        require(size > 0 || opened.code == DocError::CannotOpen);
        return 0;
    }
    PdfDoc& doc = *opened.doc;
    require(doc.pageCount() >= 1 && doc.pageCount() <= PdfDoc::kMaxPages);
    for (int i = 0; i < doc.pageCount(); ++i) {
        const auto [w, h] = doc.pageSize(i);
        require(std::isfinite(w) && std::isfinite(h) && w > 0.5f && h > 0.5f);
        require(w <= PdfDoc::kMaxPageSide && h <= PdfDoc::kMaxPageSide);
    }

    // A small render of the first and last pages, given up after a few slices.
    for (int page : {0, doc.pageCount() - 1}) {
        RenderRequest request;
        request.page = page;
        request.width = 24;
        request.height = 32;
        request.transparent = page != 0;
        PageBitmap bitmap;
        int slices = 0;
        if (doc.renderPage(request, bitmap, [&] { return ++slices > 8; })) {
            require(bitmap.width == 24 && bitmap.height == 32 && bitmap.pixels.size() == 24u * 32u * 4u);
        }
    }
    return 0;
}
