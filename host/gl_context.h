// Offscreen OpenGL context of the headless FFGL host.
//
// Windows: a hidden window's WGL context made with wglCreateContextAttribsARB (4.1 core); under
// Wine that is Mesa through Xvfb. The rest is the same on both.
//
// Linux: EGL on Mesa's surfaceless platform, an OpenGL 4.1 core profile context requested the
// way a real host asks for it (EGL_CONTEXT_MAJOR_VERSION 4, MINOR 1, core profile bit), made
// current without a surface. The host framebuffer is an FBO with one RGBA8 colour texture.
//
// Tests set MESA_GL_VERSION_OVERRIDE=4.1 and MESA_GLSL_VERSION_OVERRIDE=410 so that Mesa's
// 4.5 answer to a 4.1 request is held to 4.1.
//
// The GL entry points are loaded into the process-wide glad loader (quirra_glad) when the first
// context is created, so code linked into the same executable can call gl* right away.
//
// State discipline: the only calls that change GL state on purpose are create(), resize() and
// bindHostFramebuffer(). readPixels() and clear() restore everything they touch, so a test can
// snapshot GL state around a plugin call without the host hiding what the plugin did.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qhost {

using GlProc = void (*)(void);

struct GlContextOptions {
    int major = 4;
    int minor = 1;
    bool coreProfile = true;
    bool debugContext = false;
    bool depthStencil = false;  // attach a DEPTH24_STENCIL8 renderbuffer to the host FBO
};

class GlContext {
public:
    // Creates the context, makes it current on the calling thread, loads the GL entry points
    // and creates the host FBO of the given size (bound, viewport set to it). Returns null on
    // failure with the reason in *error.
    static std::unique_ptr<GlContext> create(int width, int height, std::string* error = nullptr,
                                             const GlContextOptions& options = {});
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    bool makeCurrent();     // on the calling thread
    void releaseCurrent();  // no context current on the calling thread
    bool isCurrent() const;

    // Reallocates the host FBO's colour (and depth) storage. Leaves the host FBO bound with the
    // viewport covering it.
    bool resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

    // GL names (0 when absent).
    uint32_t fbo() const { return fbo_; }
    uint32_t colorTexture() const { return colorTex_; }

    // Binds the host FBO to GL_FRAMEBUFFER and sets the viewport to (x, y, w, h), or to the
    // whole framebuffer when w or h is 0. This is what a host does before a plugin frame.
    void bindHostFramebuffer(int x = 0, int y = 0, int w = 0, int h = 0);

    // Clears the host FBO's colour to (r, g, b, a); restores framebuffer binding, clear colour,
    // scissor test, colour mask and draw buffer afterwards.
    void clear(float r, float g, float b, float a);
    // The same for any framebuffer (its colour attachment 0).
    static void clearFramebuffer(uint32_t framebuffer, float r, float g, float b, float a);

    // Reads the host FBO back as RGBA8, rows from the top (row 0 is the top of the picture).
    // Restores every binding and pixel-store state it touches.
    std::vector<uint8_t> readPixels() const;
    // Reads any framebuffer (0 = default is invalid here, there is none) in the same way.
    std::vector<uint8_t> readPixels(uint32_t framebuffer, int width, int height) const;
    // Reads a framebuffer as GL gives it (rows from the bottom) into *out, reusing its storage:
    // for looking at every pixel of every frame, where the row order does not matter.
    void readPixelsBottomUp(uint32_t framebuffer, int width, int height,
                            std::vector<uint8_t>* out) const;

    // glGetError drained: returns the first error found (0 when none).
    static uint32_t drainErrors();

    std::string versionString() const;   // GL_VERSION
    std::string rendererString() const;  // GL_RENDERER
    std::string glslVersionString() const;
    int majorVersion() const;
    int minorVersion() const;
    bool isCoreProfile() const;  // GL_CONTEXT_PROFILE_MASK has the core bit

    // The GL entry point of this name (what the loader is given); null when there is none.
    static GlProc procAddress(const char* name);

private:
    GlContext() = default;
    bool platformCreate(std::string* error);  // makes the context and makes it current
    bool createFramebuffer(std::string* error);
    void deleteFramebuffer();

    void* display_ = nullptr;  // EGLDisplay, or the window's HDC
    void* context_ = nullptr;  // EGLContext, or HGLRC
    void* window_ = nullptr;   // HWND (Windows)
    GlContextOptions options_;
    int width_ = 0, height_ = 0;
    uint32_t fbo_ = 0, colorTex_ = 0, depthRb_ = 0;
};

}  // namespace qhost
