// The offscreen context on Linux: EGL on Mesa's surfaceless platform, OpenGL 4.1 core.
#include "gl_context.h"

#include <glad/gl.h>

#ifndef EGL_NO_X11
#define EGL_NO_X11
#endif
#ifndef MESA_EGL_NO_X11_HEADERS
#define MESA_EGL_NO_X11_HEADERS
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace qhost {
namespace {


// Matches whole names only, because strstr also finds a name inside a longer one. Looking for
// EGL_KHR_image in "EGL_KHR_image_base EGL_KHR_image", the first hit is followed by '_' and
// rejected; p moves on 13 characters, and the second hit, between a space and the end, returns
// true. A null list counts as having no extensions.
bool hasExtension(const char* list, const char* name) {
    if (!list || !name) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk) return true;
    }
    return false;
}

// eglGetError also resets the thread's error code, so this must run straight after the failed call
// and only once for it.
std::string eglErrorText(const char* what) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04X)", what,
                  static_cast<unsigned>(eglGetError()));
    return buf;
}

// One EGL display per process, initialised once and never terminated (llvmpipe keeps threads
// that do not like eglTerminate at exit, and several contexts share the display).
EGLDisplay sharedDisplay(std::string* error) {
    static std::mutex mutex;
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string failure;
    // Held through initialisation, so threads creating their first contexts together share one
    // attempt.
    std::lock_guard<std::mutex> lock(mutex);
    if (display != EGL_NO_DISPLAY) return display;
    // A failure is kept for the life of the process: later calls return the same text without
    // trying again.
    if (!failure.empty()) {
        if (error) *error = failure;
        return EGL_NO_DISPLAY;
    }
    EGLDisplay dpy = EGL_NO_DISPLAY;
    const char* clientExt = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // The extension is checked first because eglGetProcAddress may return a non-null pointer for
    // an unsupported function.
    if (hasExtension(clientExt, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay)
            dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (dpy == EGL_NO_DISPLAY) dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (dpy == EGL_NO_DISPLAY) {
        failure = eglErrorText("eglGetPlatformDisplay(surfaceless)");
        if (error) *error = failure;
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(dpy, &major, &minor)) {
        failure = eglErrorText("eglInitialize");
        if (error) *error = failure;
        return EGL_NO_DISPLAY;
    }
    display = dpy;
    return display;
}


}  // namespace

bool GlContext::platformCreate(std::string* error) {
    const GlContextOptions& options = options_;
    EGLDisplay dpy = sharedDisplay(error);
    if (dpy == EGL_NO_DISPLAY) return false;

    const char* displayExt = eglQueryString(dpy, EGL_EXTENSIONS);
    // makeCurrent() passes EGL_NO_SURFACE for both surfaces, which this extension permits with a
    // real context.
    if (!hasExtension(displayExt, "EGL_KHR_surfaceless_context")) {
        *error = "EGL display lacks EGL_KHR_surfaceless_context";
        return false;
    }
    // eglCreateContext makes a context for the thread's bound API, which starts out as OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        *error = eglErrorText("eglBindAPI(EGL_OPENGL_API)");
        return false;
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // Drawing goes to an FBO, so the context needs no particular config; one is looked up only
    // when the display requires it.
    if (!hasExtension(displayExt, "EGL_KHR_no_config_context")) {
        const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1) {
            *error = eglErrorText("eglChooseConfig(EGL_OPENGL_BIT)");
            return false;
        }
    }
    EGLint attribs[16];
    int n = 0;
    attribs[n++] = EGL_CONTEXT_MAJOR_VERSION_KHR;
    attribs[n++] = options.major;
    attribs[n++] = EGL_CONTEXT_MINOR_VERSION_KHR;
    attribs[n++] = options.minor;
    // Profiles exist from OpenGL 3.2 on, so the mask is left out for older requests. The default
    // 4.1 core request fills 7 of the 16 entries, and the debug flag makes it 9.
    if (options.major > 3 || (options.major == 3 && options.minor >= 2)) {
        attribs[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR;
        attribs[n++] = options.coreProfile ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT_KHR
                                           : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT_KHR;
    }
    if (options.debugContext) {
        attribs[n++] = EGL_CONTEXT_FLAGS_KHR;
        attribs[n++] = EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR;
    }
    attribs[n++] = EGL_NONE;
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
    if (ctx == EGL_NO_CONTEXT) {
        *error = eglErrorText("eglCreateContext(OpenGL core)");
        return false;
    }
    // Stored before makeCurrent(), which reads both; if that fails, the destructor finds the
    // context here and destroys it.
    display_ = dpy;
    context_ = ctx;
    if (!makeCurrent()) {
        *error = eglErrorText("eglMakeCurrent(surfaceless)");
        return false;
    }
    return true;
}

GlProc GlContext::procAddress(const char* name) {
    return reinterpret_cast<GlProc>(eglGetProcAddress(name));
}

GlContext::~GlContext() {
    if (!context_) return;
    EGLDisplay dpy = static_cast<EGLDisplay>(display_);
    EGLContext ctx = static_cast<EGLContext>(context_);
    // The eglGetCurrent calls below answer for the bound API, so this comes first.
    eglBindAPI(EGL_OPENGL_API);
    // Whatever else is current on this thread is current again afterwards.
    const EGLContext prevCtx = eglGetCurrentContext();
    const EGLDisplay prevDpy = eglGetCurrentDisplay();
    const EGLSurface prevDraw = eglGetCurrentSurface(EGL_DRAW);
    const EGLSurface prevRead = eglGetCurrentSurface(EGL_READ);
    if (prevCtx != ctx) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx);
    // If the switch failed, the names are left alone, since the same numbers could belong to
    // another context's objects.
    if (eglGetCurrentContext() == ctx) deleteFramebuffer();
    // When this context was current, or none was, there is nothing to restore and the thread is
    // released instead: EGL puts off destroying a context while it is current.
    if (prevCtx != ctx && prevCtx != EGL_NO_CONTEXT)
        eglMakeCurrent(prevDpy, prevDraw, prevRead, prevCtx);
    else
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(dpy, ctx);
}

// The bound client API is per thread: bind OpenGL before making current or releasing, so that
// a context made on one thread can be used on another.
bool GlContext::makeCurrent() {
    eglBindAPI(EGL_OPENGL_API);
    return eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                          static_cast<EGLContext>(context_)) == EGL_TRUE;
}

// Releases whichever OpenGL context is current on this thread, even one that belongs to another
// GlContext.
void GlContext::releaseCurrent() {
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                   EGL_NO_CONTEXT);
}

bool GlContext::isCurrent() const {
    // Without the null test, an object with no context would report true on a thread with none
    // current.
    return context_ && eglGetCurrentContext() == static_cast<EGLContext>(context_);
}


}  // namespace qhost
