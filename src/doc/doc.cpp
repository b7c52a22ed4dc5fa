#include "doc/doc.h"

#include "doc/pdf_doc.h"
#include "doc/pdf_engine.h"
#include "doc/platform.h"

namespace quirra {

const char* docErrorMessage(int code, int kind) {
    if (code == static_cast<int>(DocError::Ok)) return "";
    if (code == static_cast<int>(DocError::FileNotFound)) return "File not found";
    if (kind == kDocKindFolder) return "No pictures in this folder (JPG PNG BMP GIF TGA PSD)";
    switch (static_cast<DocError>(code)) {
        case DocError::NeedsPassword: return "This PDF needs a password: type it in Password";
        case DocError::EngineMissing: return "PDF engine missing: reinstall Quirra PDF";
        case DocError::NoPages: return "This PDF has no pages";
        case DocError::TooLarge: return "File is too large";
        default: return "Cannot open this PDF";
    }
}

OpenedDocument openDocument(int kind, const std::string& path, const std::string& password, int order, int seed) {
    OpenedDocument result;
    if (path.empty()) return result;

    if (kind == kDocKindFolder) {
        // Picture folders are opened by FolderDoc, which is not part of this build yet. Until it
        // is, a folder instance reports what FolderDoc reports for a folder without a usable
        // picture: 2 when the chosen path exists, 1 when it does not. The worker retries both.
        (void)order;
        (void)seed;
        result.code = fileExists(path) ? DocError::CannotOpen : DocError::FileNotFound;
        return result;
    }

    const PdfEngine& engine = PdfEngine::ensure();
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
