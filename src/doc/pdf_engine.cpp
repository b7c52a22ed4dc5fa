#include "doc/pdf_engine.h"

#include <type_traits>

#include "doc/platform.h"
#include "doc/text.h"
#include "ffgl/plugin.h"

namespace quirra {

namespace {

// Resolves one entry point into `slot`; false (with the failure text set) when it is missing.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& slot, std::string& failureText) {
    void* symbol = findLibrarySymbol(library, name);
    if (symbol == nullptr) {
        failureText = std::string("PDF engine incomplete (") + name + ")";
        return false;
    }
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

}  // namespace

const PdfEngine& PdfEngine::ensure() {
    // A function-local static is initialised exactly once, even when several threads arrive
    // together; the others wait for the first. Never destroyed: PDFium stays loaded for good.
    static const PdfEngine* engine = [] {
        auto* e = new PdfEngine();
        e->load(joinPath(moduleFolder(), kPdfEngineFileName));
        if (e->ready && !e->formsText.empty()) ffgl::logMessage(e->formsText.c_str());
        return e;
    }();
    return *engine;
}

void PdfEngine::load(const std::string& libraryPath) {
    ready = false;
    formsText.clear();
    void* library = loadLibraryFile(libraryPath);
    if (library == nullptr) {
        failureText = "PDF engine missing: " + libraryPath;
        return;
    }
    // In this order: the first missing name is the one reported. FPDF_RenderPageBitmap is
    // required too, although only benchmarks call it.
    const bool complete = resolve(library, "FPDF_InitLibraryWithConfig", initLibraryWithConfig, failureText) &&
                          resolve(library, "FPDF_LoadCustomDocument", loadCustomDocument, failureText) &&
                          resolve(library, "FPDF_GetLastError", getLastError, failureText) &&
                          resolve(library, "FPDF_CloseDocument", closeDocument, failureText) &&
                          resolve(library, "FPDF_GetPageCount", getPageCount, failureText) &&
                          resolve(library, "FPDF_GetPageSizeByIndexF", getPageSizeByIndexF, failureText) &&
                          resolve(library, "FPDF_LoadPage", loadPage, failureText) &&
                          resolve(library, "FPDF_ClosePage", closePage, failureText) &&
                          resolve(library, "FPDFBitmap_CreateEx", bitmapCreateEx, failureText) &&
                          resolve(library, "FPDFBitmap_Destroy", bitmapDestroy, failureText) &&
                          resolve(library, "FPDFBitmap_FillRect", bitmapFillRect, failureText) &&
                          resolve(library, "FPDF_RenderPageBitmap", renderPageBitmap, failureText) &&
                          resolve(library, "FPDF_RenderPageBitmap_Start", renderPageBitmapStart, failureText) &&
                          resolve(library, "FPDF_RenderPage_Continue", renderPageContinue, failureText) &&
                          resolve(library, "FPDF_RenderPage_Close", renderPageClose, failureText);
    if (!complete) return;

    // The form layer is optional: the first missing name switches it off as a whole.
    std::string missingFormEntry;
    auto optional = [&](const char* name, auto& slot) {
        if (!missingFormEntry.empty()) return;
        void* symbol = findLibrarySymbol(library, name);
        if (symbol == nullptr) {
            missingFormEntry = name;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    optional("FPDFDOC_InitFormFillEnvironment", initFormFillEnvironment);
    optional("FPDFDOC_ExitFormFillEnvironment", exitFormFillEnvironment);
    optional("FORM_OnAfterLoadPage", onAfterLoadPage);
    optional("FORM_OnBeforeClosePage", onBeforeClosePage);
    optional("FPDF_FFLDraw", fflDraw);
    optional("FPDF_SetFormFieldHighlightAlpha", setFormFieldHighlightAlpha);
    if (!missingFormEntry.empty()) {
        initFormFillEnvironment = nullptr;
        exitFormFillEnvironment = nullptr;
        onAfterLoadPage = nullptr;
        onBeforeClosePage = nullptr;
        fflDraw = nullptr;
        setFormFieldHighlightAlpha = nullptr;
        formsText = "Quirra PDF engine without " + missingFormEntry + ": form fields are not drawn";
    }

    pdfium::LibraryConfig config{};
    config.version = 2;
    initLibraryWithConfig(&config);
    failureText.clear();
    ready = true;
}

}  // namespace quirra
