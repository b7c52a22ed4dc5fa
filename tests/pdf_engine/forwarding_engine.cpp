// A real PDF engine without a form layer: the fifteen entry points the plugin requires, each
// forwarded to the real PDFium library (QUIRRA_PDFIUM_LIBRARY), and nothing else. Pages open
// and render as with the real engine; the form entry points are simply not there.
#include <dlfcn.h>

#include "doc/pdf_engine.h"

namespace {

namespace pdfium = quirra::pdfium;

// Declared without a body so that only the function-pointer specialization below can be used; any
// other type fails to compile.
template <typename Fn>
struct Signature;
// Deduces the return type from the pointer type, so FORWARD needs no separate argument for it.
template <typename R, typename... Args>
struct Signature<R (*)(Args...)> {
    using Result = R;
};

// Looks up one name in the real library, giving null if the library cannot be opened or lacks the
// name.
template <typename Fn>
Fn real(const char* name) {
    // Each distinct Fn has its own static handle, but repeated dlopen calls on one file share a
    // single loaded copy. RTLD_LOCAL keeps its symbols from mixing with the identically named
    // exports here.
    static void* library = dlopen(QUIRRA_PDFIUM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return library == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

// params and args bring their own parentheses: for FPDF_ClosePage, "fn args" becomes "fn(p)". The
// target is resolved on the first call, not at load, and "return" also works for void results.
#define FORWARD(name, Fn, params, args)                                                               \
    extern "C" __attribute__((visibility("default"))) Signature<pdfium::Fn>::Result name params { \
        static const pdfium::Fn fn = real<pdfium::Fn>(#name);                                     \
        return fn args;                                                                           \
    }

// FPDFDOC_InitFormFillEnvironment must stay out of this list, because the engine tests expect it
// to be reported as absent.
FORWARD(FPDF_InitLibraryWithConfig, InitLibraryWithConfigFn, (const pdfium::LibraryConfig* c), (c))
FORWARD(FPDF_LoadCustomDocument, LoadCustomDocumentFn, (pdfium::FileAccess* a, const char* p), (a, p))
FORWARD(FPDF_GetLastError, GetLastErrorFn, (), ())
FORWARD(FPDF_CloseDocument, CloseDocumentFn, (pdfium::Document d), (d))
FORWARD(FPDF_GetPageCount, GetPageCountFn, (pdfium::Document d), (d))
FORWARD(FPDF_GetPageSizeByIndexF, GetPageSizeByIndexFFn, (pdfium::Document d, int i, pdfium::SizeF* s), (d, i, s))
FORWARD(FPDF_LoadPage, LoadPageFn, (pdfium::Document d, int i), (d, i))
FORWARD(FPDF_ClosePage, ClosePageFn, (pdfium::Page p), (p))
FORWARD(FPDFBitmap_CreateEx, BitmapCreateExFn, (int w, int h, int f, void* s, int r), (w, h, f, s, r))
FORWARD(FPDFBitmap_Destroy, BitmapDestroyFn, (pdfium::Bitmap b), (b))
FORWARD(FPDFBitmap_FillRect, BitmapFillRectFn, (pdfium::Bitmap b, int l, int t, int w, int h, unsigned int c),
        (b, l, t, w, h, c))
FORWARD(FPDF_RenderPageBitmap, RenderPageBitmapFn,
        (pdfium::Bitmap b, pdfium::Page p, int x, int y, int w, int h, int r, int f), (b, p, x, y, w, h, r, f))
FORWARD(FPDF_RenderPageBitmap_Start, RenderPageBitmapStartFn,
        (pdfium::Bitmap b, pdfium::Page p, int x, int y, int w, int h, int r, int f, pdfium::Pause* s),
        (b, p, x, y, w, h, r, f, s))
FORWARD(FPDF_RenderPage_Continue, RenderPageContinueFn, (pdfium::Page p, pdfium::Pause* s), (p, s))
FORWARD(FPDF_RenderPage_Close, RenderPageCloseFn, (pdfium::Page p), (p))
