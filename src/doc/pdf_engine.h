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

    bool ready = false;
    std::string failureText;  // empty when ready

    // The process's engine: the first call, from whichever thread, loads and initialises it
    // from the plugin's folder; every later call returns the same outcome at once. The library
    // is never unloaded, and a failed attempt is never repeated.
    static const PdfEngine& ensure();

    // Loads the library at the full path, resolves every entry point and initialises PDFium.
    // ensure() does this once for the process's engine.
    void load(const std::string& libraryPath);
};

}  // namespace quirra
