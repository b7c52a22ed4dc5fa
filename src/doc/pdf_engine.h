// The PDF engine: PDFium, loaded at run time from "Quirra-pdfium.bin" in the plugin's own folder
// and called through entry points resolved by name. Only the few C types and calls we use are
// declared here, with PDFium's binary layout.
#pragma once

#include <string>

namespace quirra {

namespace pdfium {

using Document = void*;  // FPDF_DOCUMENT
using Page = void*;      // FPDF_PAGE
using Bitmap = void*;    // FPDF_BITMAP
using FormHandle = void*;  // FPDF_FORMHANDLE

// FPDF_LIBRARY_CONFIG up to its version 4 fields; we pass version 2 with everything else zero.
struct LibraryConfig {
    int version;
    const char** userFontPaths;
    void* isolate;
    unsigned int v8EmbedderSlot;
    void* platform;
    int rendererType;
};
static_assert(sizeof(void*) != 8 || sizeof(LibraryConfig) == 48, "PDFium's library config is 48 bytes");

// FPDF_FILEACCESS. PDFium declares the length, position and size as `unsigned long`: 32 bits on
// Windows, 64 on Linux.
struct FileAccess {
    unsigned long fileLength;
    int (*getBlock)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
    void* param;
};

// IFSDK_PAUSE, version 1.
struct Pause {
    int version;
    int (*needToPauseNow)(Pause* self);
    void* user;
};

// FS_SIZEF.
struct SizeF {
    float width;
    float height;
};

// FPDF_SYSTEMTIME.
struct SystemTime {
    unsigned short year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

// FPDF_FORMFILLINFO up to the end of its version 1 fields: the embedder's callbacks for the form
// layer. We pass version 1 with every callback null (the engine checks each one before calling
// it) and no JavaScript platform, so nothing a document holds can act through us.
struct FormFillInfo {
    int version;
    void (*release)(FormFillInfo* self);
    void (*invalidate)(FormFillInfo* self, Page page, double left, double top, double right, double bottom);
    void (*outputSelectedRect)(FormFillInfo* self, Page page, double left, double top, double right, double bottom);
    void (*setCursor)(FormFillInfo* self, int cursorType);
    int (*setTimer)(FormFillInfo* self, int elapse, void (*timerFunc)(int timerId));
    void (*killTimer)(FormFillInfo* self, int timerId);
    SystemTime (*getLocalTime)(FormFillInfo* self);
    void (*onChange)(FormFillInfo* self);
    Page (*getPage)(FormFillInfo* self, Document document, int index);
    Page (*getCurrentPage)(FormFillInfo* self, Document document);
    int (*getRotation)(FormFillInfo* self, Page page);
    void (*executeNamedAction)(FormFillInfo* self, const char* name);
    void (*setTextFieldFocus)(FormFillInfo* self, const unsigned short* value, unsigned long length, int isFocus);
    void (*doUriAction)(FormFillInfo* self, const char* uri);
    void (*doGoToAction)(FormFillInfo* self, int pageIndex, int zoomMode, float* position, int count);
    void* jsPlatform;  // IPDF_JSPLATFORM*
};
static_assert(sizeof(void*) != 8 || sizeof(FormFillInfo) == 136, "PDFium's version 1 form-fill info is 136 bytes");

constexpr unsigned long kErrPassword = 4;  // FPDF_ERR_PASSWORD
constexpr int kBitmapBgra = 4;             // FPDFBitmap_BGRA
constexpr int kRenderAnnotations = 0x01;   // FPDF_ANNOT
constexpr int kRenderToBeContinued = 1;    // FPDF_RENDER_TOBECONTINUED
constexpr int kRenderFailed = 3;           // FPDF_RENDER_FAILED

using InitLibraryWithConfigFn = void (*)(const LibraryConfig* config);
using LoadCustomDocumentFn = Document (*)(FileAccess* access, const char* password);
using GetLastErrorFn = unsigned long (*)();
using CloseDocumentFn = void (*)(Document document);
using GetPageCountFn = int (*)(Document document);
using GetPageSizeByIndexFFn = int (*)(Document document, int index, SizeF* size);
using LoadPageFn = Page (*)(Document document, int index);
using ClosePageFn = void (*)(Page page);
using BitmapCreateExFn = Bitmap (*)(int width, int height, int format, void* firstScan, int stride);
using BitmapDestroyFn = void (*)(Bitmap bitmap);
// Newer builds return a success flag, older ones nothing; we never read it.
using BitmapFillRectFn = void (*)(Bitmap bitmap, int left, int top, int width, int height, unsigned int color);
using RenderPageBitmapFn = void (*)(Bitmap bitmap, Page page, int startX, int startY, int sizeX, int sizeY,
                                    int rotate, int flags);
using RenderPageBitmapStartFn = int (*)(Bitmap bitmap, Page page, int startX, int startY, int sizeX, int sizeY,
                                        int rotate, int flags, Pause* pause);
using RenderPageContinueFn = int (*)(Page page, Pause* pause);
using RenderPageCloseFn = void (*)(Page page);
using InitFormFillEnvironmentFn = FormHandle (*)(Document document, FormFillInfo* info);
using ExitFormFillEnvironmentFn = void (*)(FormHandle form);
using OnAfterLoadPageFn = void (*)(Page page, FormHandle form);
using OnBeforeClosePageFn = void (*)(Page page, FormHandle form);
using FflDrawFn = void (*)(FormHandle form, Bitmap bitmap, Page page, int startX, int startY, int sizeX, int sizeY,
                           int rotate, int flags);
using SetFormFieldHighlightAlphaFn = void (*)(FormHandle form, unsigned char alpha);

}  // namespace pdfium

// File name of the engine library, looked for in the plugin's own folder.
inline constexpr const char* kPdfEngineFileName = "Quirra-pdfium.bin";

struct PdfEngine {
    pdfium::InitLibraryWithConfigFn initLibraryWithConfig = nullptr;
    pdfium::LoadCustomDocumentFn loadCustomDocument = nullptr;
    pdfium::GetLastErrorFn getLastError = nullptr;
    pdfium::CloseDocumentFn closeDocument = nullptr;
    pdfium::GetPageCountFn getPageCount = nullptr;
    pdfium::GetPageSizeByIndexFFn getPageSizeByIndexF = nullptr;
    pdfium::LoadPageFn loadPage = nullptr;
    pdfium::ClosePageFn closePage = nullptr;
    pdfium::BitmapCreateExFn bitmapCreateEx = nullptr;
    pdfium::BitmapDestroyFn bitmapDestroy = nullptr;
    pdfium::BitmapFillRectFn bitmapFillRect = nullptr;
    pdfium::RenderPageBitmapFn renderPageBitmap = nullptr;
    pdfium::RenderPageBitmapStartFn renderPageBitmapStart = nullptr;
    pdfium::RenderPageContinueFn renderPageContinue = nullptr;
    pdfium::RenderPageCloseFn renderPageClose = nullptr;

    // The form layer (field values, check marks, choices), drawn over a page's render. Optional:
    // either all of these are resolved or none is, and without them pages render as they would
    // without a form layer.
    pdfium::InitFormFillEnvironmentFn initFormFillEnvironment = nullptr;
    pdfium::ExitFormFillEnvironmentFn exitFormFillEnvironment = nullptr;
    pdfium::OnAfterLoadPageFn onAfterLoadPage = nullptr;
    pdfium::OnBeforeClosePageFn onBeforeClosePage = nullptr;
    pdfium::FflDrawFn fflDraw = nullptr;
    pdfium::SetFormFieldHighlightAlphaFn setFormFieldHighlightAlpha = nullptr;

    bool ready = false;
    std::string failureText;  // empty when ready
    // Empty when the engine draws forms; otherwise the message, naming the first missing entry
    // point, that ensure() sends to the host's log once.
    std::string formsText;

    bool drawsForms() const {
        return initFormFillEnvironment != nullptr && exitFormFillEnvironment != nullptr &&
               onAfterLoadPage != nullptr && onBeforeClosePage != nullptr && fflDraw != nullptr &&
               setFormFieldHighlightAlpha != nullptr;
    }

    // The process's engine: the first call, from whichever thread, loads and initialises it
    // from the plugin's folder; every later call returns the same outcome at once. The library
    // is never unloaded, and a failed attempt is never repeated. A ready engine without the form
    // layer is reported once, through the host's log hook (formsText).
    static const PdfEngine& ensure();

    // Loads the library at the full path, resolves every entry point (the form layer's where
    // present) and initialises PDFium. ensure() does this once for the process's engine.
    void load(const std::string& libraryPath);
};

}  // namespace quirra
