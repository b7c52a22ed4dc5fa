// A stand-in for the PDF engine library that lacks the entry points named by OMIT_<name>
// definitions. The plugin only resolves these names; a stand-in is never initialised, so
// none of them is ever called.
#define STAND_IN(name) \
    extern "C" __attribute__((visibility("default"))) void name() {}

#ifndef OMIT_FPDF_InitLibraryWithConfig
STAND_IN(FPDF_InitLibraryWithConfig)
#endif
#ifndef OMIT_FPDF_LoadCustomDocument
STAND_IN(FPDF_LoadCustomDocument)
#endif
#ifndef OMIT_FPDF_GetLastError
STAND_IN(FPDF_GetLastError)
#endif
#ifndef OMIT_FPDF_CloseDocument
STAND_IN(FPDF_CloseDocument)
#endif
#ifndef OMIT_FPDF_GetPageCount
STAND_IN(FPDF_GetPageCount)
#endif
#ifndef OMIT_FPDF_GetPageSizeByIndexF
STAND_IN(FPDF_GetPageSizeByIndexF)
#endif
#ifndef OMIT_FPDF_LoadPage
STAND_IN(FPDF_LoadPage)
#endif
#ifndef OMIT_FPDF_ClosePage
STAND_IN(FPDF_ClosePage)
#endif
#ifndef OMIT_FPDFBitmap_CreateEx
STAND_IN(FPDFBitmap_CreateEx)
#endif
#ifndef OMIT_FPDFBitmap_Destroy
STAND_IN(FPDFBitmap_Destroy)
#endif
#ifndef OMIT_FPDFBitmap_FillRect
STAND_IN(FPDFBitmap_FillRect)
#endif
#ifndef OMIT_FPDF_RenderPageBitmap
STAND_IN(FPDF_RenderPageBitmap)
#endif
#ifndef OMIT_FPDF_RenderPageBitmap_Start
STAND_IN(FPDF_RenderPageBitmap_Start)
#endif
#ifndef OMIT_FPDF_RenderPage_Continue
STAND_IN(FPDF_RenderPage_Continue)
#endif
#ifndef OMIT_FPDF_RenderPage_Close
STAND_IN(FPDF_RenderPage_Close)
#endif
