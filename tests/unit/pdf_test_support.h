// Shared by the PDF document tests: a scratch folder, generated PDFs, qpdf, the fixture folder.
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

namespace quirra::pdftest {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "quirra-pdf-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string sharedFixtures() { return std::string(QUIRRA_SOURCE_DIR) + "/../shared/fixtures"; }

// qpdf with the given arguments; true when it succeeded.
inline bool runQpdf(const std::string& arguments) {
    const std::string command = "qpdf " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Encrypts `in` into `out` with AES-256; an empty user password makes an owner-only file.
inline bool encrypt(const std::string& in, const std::string& out, const std::string& user, const std::string& owner) {
    return runQpdf("--allow-weak-crypto --encrypt " + quoted(user) + " " + quoted(owner) + " 256 -- " + quoted(in) +
                   " " + quoted(out));
}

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
