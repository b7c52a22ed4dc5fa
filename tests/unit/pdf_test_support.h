// Shared by the PDF document tests: a scratch folder, generated PDFs, qpdf, engine and bitmaps.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "doc/doc.h"
#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"
#include "doc/worker.h"
#include "../../tools/make_fixtures_pdf.h"
#include "../test_files.h"

namespace quirra::pdftest {

namespace fs = std::filesystem;

using testfiles::encrypt;
using testfiles::ScratchFolder;

inline const PdfEngine& engine() { return PdfEngine::ensure(); }

inline std::unique_ptr<PdfDoc> openPdf(const std::string& path, const std::string& password = std::string()) {
    OpenedPdf opened = PdfDoc::open(engine(), path, password);
    return std::move(opened.doc);
}

inline RenderRequest request(int page, int width, int height, float left = 0.f, float top = 0.f, float right = 1.f,
                             float bottom = 1.f, bool transparent = false) {
    RenderRequest r;
    r.page = page;
    r.width = width;
    r.height = height;
    r.cropLeft = left;
    r.cropTop = top;
    r.cropRight = right;
    r.cropBottom = bottom;
    r.transparent = transparent;
    return r;
}

// B, G, R, A of one pixel of a bitmap made by PdfDoc.
struct Bgra {
    int b, g, r, a;
};
inline Bgra pixelAt(const PageBitmap& bitmap, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(bitmap.width) + static_cast<size_t>(x)) * 4;
    return {bitmap.pixels[i], bitmap.pixels[i + 1], bitmap.pixels[i + 2], bitmap.pixels[i + 3]};
}

}  // namespace quirra::pdftest
