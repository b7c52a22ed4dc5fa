/*
 * Opens a path as either a picture folder or a PDF, and turns the resulting codes into text for
 * display. The kind picks the branch: folders go straight to FolderDoc, while PDFs first need a
 * ready engine. Failures come back as codes beside the document, which a folder may supply even
 * with an error code.
 */
#include "doc/doc.h"

#include "doc/folder_doc.h"
#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"
#include "doc/platform.h"

namespace quirra {

const char* docErrorMessage(int code, int kind) {
    if (code == static_cast<int>(DocError::Ok)) return "";
    if (code == static_cast<int>(DocError::FileNotFound)) return "File not found";
    if (kind == kDocKindFolder) return "No pictures in this folder (JPG PNG BMP GIF TGA PSD WEBP JFIF)";
    switch (static_cast<DocError>(code)) {
        case DocError::NeedsPassword: return "This PDF needs a password: type it in Password";
        case DocError::EngineMissing: return "PDF engine missing: reinstall Quirra PDF";
        case DocError::NoPages: return "This PDF has no pages";
        case DocError::TooLarge: return "File is too large";
        default: return "Cannot open this PDF";
    }
}

void premultiplyPixels(std::vector<uint8_t>& pixels) {
    // Stops before an incomplete last pixel, so a buffer whose length is not a multiple of four is
    // never overrun.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        if (a == 255) continue;
        // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives 25727 / 255, which
        // is 100.
        for (size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * a + 127) / 255);
    }
}

OpenedDocument openDocument(int kind, const std::string& path, const std::string& password, int order, int seed) {
    return openDocument(kind, path, password, order, seed, {});
}

OpenedDocument openDocument(int kind, const std::string& path, const std::string& password, int order, int seed,
                            const std::vector<std::string>& passOver) {
    OpenedDocument result;
    // The result still holds its initial code here, so an empty path reports FileNotFound.
    if (path.empty()) return result;

    if (kind == kDocKindFolder) {
        // No PDF engine is involved: picture folders play without one.
        auto opened = FolderDoc::open(path, order, seed, passOver);
        // A missing or empty folder comes with its empty document: the worker keeps looking at
        // it, and its first pictures join as arrivals.
        result.doc = std::move(opened.first);
        result.code = opened.second;
        return result;
    }

    const PdfEngine& engine = PdfEngine::ensure();
    // Copied before the readiness test, so the text reaches the caller on either outcome.
    result.engineText = engine.failureText;
    if (!engine.ready) {
        result.code = DocError::EngineMissing;
        return result;
    }
    OpenedPdf pdf = PdfDoc::open(engine, path, password);
    result.code = pdf.code;
    if (pdf.code == DocError::Ok) result.doc = std::move(pdf.doc);
    return result;
}

}  // namespace quirra
