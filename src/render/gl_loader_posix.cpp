// GL entry points on Linux. The host's context may be EGL or GLX: when an EGL context is
// current the pointers come from eglGetProcAddress, otherwise from glad's GLX loader.
#include <dlfcn.h>

#include "render/gl_resources.h"

namespace quirra {
namespace {

using EglProc = void (*)();
using EglGetProcAddressFn = EglProc (*)(const char*);
using EglGetCurrentContextFn = void* (*)();

struct EglLibrary {
    EglGetProcAddressFn getProcAddress = nullptr;
    EglGetCurrentContextFn getCurrentContext = nullptr;
};

// libEGL stays loaded for the life of the process: the loaded pointers may lead into it.
const EglLibrary& eglLibrary() {
    static const EglLibrary library = [] {
        EglLibrary result;
        void* handle = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return result;
        result.getProcAddress = reinterpret_cast<EglGetProcAddressFn>(dlsym(handle, "eglGetProcAddress"));
        result.getCurrentContext = reinterpret_cast<EglGetCurrentContextFn>(dlsym(handle, "eglGetCurrentContext"));
        return result;
    }();
    return library;
}

GLADapiproc loadThroughEgl(const char* name) {
    return reinterpret_cast<GLADapiproc>(eglLibrary().getProcAddress(name));
}

}  // namespace

bool loadGlEntryPoints() {
    const EglLibrary& egl = eglLibrary();
    if (egl.getProcAddress && egl.getCurrentContext && egl.getCurrentContext() != nullptr) {
        if (gladLoadGL(loadThroughEgl) != 0) return true;
    }
    // glad closes libGL again after loading; holding our own reference keeps the loaded
    // pointers valid even when nothing else in the process uses libGL.
    static void* const libGl = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
    (void)libGl;
    return gladLoaderLoadGL() != 0;
}

}  // namespace quirra
