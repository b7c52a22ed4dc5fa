// The offscreen context on Windows: a hidden window with a WGL 4.1 core context made through
// wglCreateContextAttribsARB (a legacy context is made first only to find that function).
#include "gl_context.h"

#include <glad/gl.h>
#include <windows.h>

#include <cstdio>

namespace qhost {
namespace {

constexpr int kWglContextMajorVersion = 0x2091;
constexpr int kWglContextMinorVersion = 0x2092;
constexpr int kWglContextFlags = 0x2094;
constexpr int kWglContextProfileMask = 0x9126;
// This bit and the core profile bit are both 1 but do not clash, because each is sent under its
// own key.
constexpr int kWglContextDebugBit = 0x0001;
constexpr int kWglContextCoreProfileBit = 0x0001;
constexpr int kWglContextCompatibilityProfileBit = 0x0002;
using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);

const wchar_t* kWindowClass = L"QuirraHostGL";

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Registers once per process and keeps the result, success or failure. CS_OWNDC gives each window
// its own device context, so the HDC kept in display_ and the pixel format set on it last as long
// as the window. A class that already exists counts as success.
bool registerWindowClass() {
    static const bool ok = [] {
        WNDCLASSW wc = {};
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = windowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return ok;
}

// Under Wine, windows (and so WGL) need an X display; without one CreateWindowExW fails with
// no error code.
bool wineWithoutDisplay() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return false;
    wchar_t display[8];
    // Only the return value matters: ":99" gives 3, and a value too long for the buffer gives the
    // size it would need, still not 0. An unset or empty DISPLAY gives 0.
    return GetEnvironmentVariableW(L"DISPLAY", display, 8) == 0;
}

std::string lastErrorText(const char* what) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed (error %lu)", what, static_cast<unsigned long>(GetLastError()));
    return buf;
}

}  // namespace

bool GlContext::platformCreate(std::string* error) {
    if (!registerWindowClass()) {
        *error = lastErrorText("RegisterClassW");
        return false;
    }
    // The window is never shown and its size does not matter, because drawing goes to the host
    // FBO; it is there to supply a device context.
    HWND hwnd = CreateWindowExW(0, kWindowClass, L"quirra-host", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
        *error = wineWithoutDisplay()
                     ? "Wine needs an X display for windows and OpenGL, and DISPLAY is not set (run under Xvfb)"
                     : lastErrorText("CreateWindowExW");
        return false;
    }
    // The window and its device context go into members at once, so a failure return below leaves
    // them for the destructor to release.
    window_ = hwnd;
    HDC dc = GetDC(hwnd);
    display_ = dc;
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    const int format = ChoosePixelFormat(dc, &pfd);
    // WGL needs a pixel format on the device context before making a context from it. It can be
    // set only once per window, and the legacy and final contexts share it.
    if (format == 0 || !SetPixelFormat(dc, format, &pfd)) {
        *error = lastErrorText("SetPixelFormat");
        return false;
    }
    // wglGetProcAddress needs a current context, so the legacy one borrows the thread and the
    // previous context is remembered.
    const HGLRC prevCtx = wglGetCurrentContext();
    const HDC prevDc = wglGetCurrentDC();
    HGLRC legacy = wglCreateContext(dc);
    if (!legacy || !wglMakeCurrent(dc, legacy)) {
        *error = lastErrorText("wglCreateContext");
        if (legacy) wglDeleteContext(legacy);
        return false;
    }
    auto createAttribs = reinterpret_cast<CreateContextAttribsFn>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    int attribs[16];
    int n = 0;
    attribs[n++] = kWglContextMajorVersion;
    attribs[n++] = options_.major;
    attribs[n++] = kWglContextMinorVersion;
    attribs[n++] = options_.minor;
    if (options_.major > 3 || (options_.major == 3 && options_.minor >= 2)) {
        attribs[n++] = kWglContextProfileMask;
        attribs[n++] = options_.coreProfile ? kWglContextCoreProfileBit : kWglContextCompatibilityProfileBit;
    }
    if (options_.debugContext) {
        attribs[n++] = kWglContextFlags;
        attribs[n++] = kWglContextDebugBit;
    }
    attribs[n++] = 0;
    HGLRC ctx = createAttribs ? createAttribs(dc, nullptr, attribs) : nullptr;
    // The legacy context stops being current before it is deleted. With no previous context both
    // arguments are null, which just releases the thread.
    wglMakeCurrent(prevDc, prevCtx);
    wglDeleteContext(legacy);
    if (!ctx) {
        *error = createAttribs ? lastErrorText("wglCreateContextAttribsARB(OpenGL core)")
                               : "the driver has no wglCreateContextAttribsARB";
        return false;
    }
    context_ = ctx;
    if (!makeCurrent()) {
        *error = lastErrorText("wglMakeCurrent");
        return false;
    }
    return true;
}

// wglGetProcAddress does not supply the OpenGL 1.1 functions that opengl32.dll exports, and some
// drivers return 1, 2, 3 or -1 instead of null. So glClear typically comes from the DLL and
// glGenFramebuffers from the driver. The module is never freed, which keeps its pointers valid.
GlProc GlContext::procAddress(const char* name) {
    PROC p = wglGetProcAddress(name);
    const auto v = reinterpret_cast<intptr_t>(p);
    if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) {
        static HMODULE gl = LoadLibraryW(L"opengl32.dll");
        p = gl ? GetProcAddress(gl, name) : nullptr;
    }
    return reinterpret_cast<GlProc>(reinterpret_cast<void*>(p));
}

// Also cleans up after a failed platformCreate, when there may be a window but no context.
// DestroyWindow works only on the thread that created the window, so the object must be destroyed
// on the thread that ran create().
GlContext::~GlContext() {
    HGLRC ctx = static_cast<HGLRC>(context_);
    HDC dc = static_cast<HDC>(display_);
    if (ctx) {
        const HGLRC prevCtx = wglGetCurrentContext();
        const HDC prevDc = wglGetCurrentDC();
        if (prevCtx != ctx) wglMakeCurrent(dc, ctx);
        // Names are deleted only with this context confirmed current, since the same numbers may
        // exist in another.
        if (wglGetCurrentContext() == ctx) deleteFramebuffer();
        if (prevCtx != ctx && prevCtx)
            wglMakeCurrent(prevDc, prevCtx);
        else
            wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(ctx);
    }
    if (window_) {
        if (dc) ReleaseDC(static_cast<HWND>(window_), dc);
        DestroyWindow(static_cast<HWND>(window_));
    }
}

bool GlContext::makeCurrent() {
    return wglMakeCurrent(static_cast<HDC>(display_), static_cast<HGLRC>(context_)) == TRUE;
}

// Releases whichever context is current on this thread, not just this object's.
void GlContext::releaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

bool GlContext::isCurrent() const {
    // The null test keeps an object without a context from matching a thread that has none
    // current.
    return context_ && wglGetCurrentContext() == static_cast<HGLRC>(context_);
}

}  // namespace qhost
