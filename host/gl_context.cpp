// Offscreen OpenGL context: the platform-neutral part (host FBO, clear, readback, queries).
// The context itself: gl_context_posix.cpp (EGL surfaceless), gl_context_win32.cpp (WGL).
#include "gl_context.h"

#include <glad/gl.h>

#include <cstdio>
#include <cstring>

namespace qhost {
namespace {

// Saves and restores the GL state the host's own helpers touch.
struct PackStateGuard {
    // The initial values are GL's own defaults, so a query that fails and writes nothing still
    // leaves a legal value for the destructor to put back.
    GLint readFbo = 0, packBuffer = 0, alignment = 4, rowLength = 0, skipRows = 0,
          skipPixels = 0, imageHeight = 0, skipImages = 0, swapBytes = 0, lsbFirst = 0;
    // The read framebuffer is saved here but not changed: readPixelsBottomUp binds its own after
    // the guard exists, and the destructor undoes that binding too.
    PackStateGuard() {
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        glGetIntegerv(GL_PACK_SKIP_ROWS, &skipRows);
        glGetIntegerv(GL_PACK_SKIP_PIXELS, &skipPixels);
        glGetIntegerv(GL_PACK_IMAGE_HEIGHT, &imageHeight);
        glGetIntegerv(GL_PACK_SKIP_IMAGES, &skipImages);
        glGetIntegerv(GL_PACK_SWAP_BYTES, &swapBytes);
        glGetIntegerv(GL_PACK_LSB_FIRST, &lsbFirst);
        // With a pack buffer bound, glReadPixels would take its pointer argument as an offset into
        // that buffer instead of as client memory.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // Rows have to be tightly packed, because the output holds exactly width * 4 bytes per
        // row. With alignment 8, for example, a row 3 pixels wide would grow from 12 to 16 bytes
        // and run past the end.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
        glPixelStorei(GL_PACK_SKIP_IMAGES, 0);
        glPixelStorei(GL_PACK_SWAP_BYTES, GL_FALSE);
        glPixelStorei(GL_PACK_LSB_FIRST, GL_FALSE);
    }
    // Runs when the enclosing scope ends, so the read must happen inside that scope with the same
    // context still current.
    ~PackStateGuard() {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
        glPixelStorei(GL_PACK_SKIP_ROWS, skipRows);
        glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels);
        glPixelStorei(GL_PACK_IMAGE_HEIGHT, imageHeight);
        glPixelStorei(GL_PACK_SKIP_IMAGES, skipImages);
        glPixelStorei(GL_PACK_SWAP_BYTES, swapBytes);
        glPixelStorei(GL_PACK_LSB_FIRST, lsbFirst);
    }
};

}  // namespace

std::unique_ptr<GlContext> GlContext::create(int width, int height, std::string* error,
                                             const GlContextOptions& options) {
    std::string localError;
    // From here on error is never null, so the failure paths can write to it without a check.
    if (!error) error = &localError;
    if (width <= 0 || height <= 0) {
        *error = "invalid framebuffer size";
        return nullptr;
    }
    std::unique_ptr<GlContext> self(new GlContext());
    self->options_ = options;
    // Must come before the loader, which needs a current context to resolve entry points; no gl*
    // call is possible until both have succeeded.
    if (!self->platformCreate(error)) return nullptr;
    if (gladLoadGL(&GlContext::procAddress) == 0) {
        *error = "loading the OpenGL entry points failed";
        return nullptr;
    }
    // createFramebuffer takes the storage size from these members, so they are set first.
    self->width_ = width;
    self->height_ = height;
    if (!self->createFramebuffer(error)) return nullptr;
    self->bindHostFramebuffer();
    return self;
}

// Builds the FBO from width_, height_ and options_, and leaves it bound without touching the
// viewport; both callers follow up with bindHostFramebuffer. The previous texture and renderbuffer
// bindings are restored. Each name goes into its member once made, so deleteFramebuffer can
// release it even after a failure.
bool GlContext::createFramebuffer(std::string* error) {
    GLint oldTex = 0, oldRb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTex);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &oldRb);

    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texture has a single level; limiting the range to level 0 keeps it complete for
    // sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    colorTex_ = tex;

    GLuint rb = 0;
    if (options_.depthStencil) {
        glGenRenderbuffers(1, &rb);
        glBindRenderbuffer(GL_RENDERBUFFER, rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width_, height_);
        depthRb_ = rb;
    }
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                  rb);
    // Draw and read buffer selection belongs to the FBO itself, so later clears and reads of it
    // use attachment 0 without selecting it again.
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    fbo_ = fbo;
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);

    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(oldTex));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(oldRb));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        if (error) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "host framebuffer incomplete (0x%04X)", status);
            *error = buf;
        }
        return false;
    }
    // Start from transparent black like a host's cleared output.
    const GLfloat zero[4] = {0, 0, 0, 0};
    // Relies on the new FBO still being bound. The colour is passed directly, so the context's
    // clear colour is not changed; depth and stencil are not cleared.
    glClearBufferfv(GL_COLOR, 0, zero);
    return true;
}

// Zeroing the names at the end makes a second call do nothing and lets resize build anew.
void GlContext::deleteFramebuffer() {
    if (fbo_) {
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        if (static_cast<GLuint>(bound) == fbo_) glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
    }
    if (colorTex_) glDeleteTextures(1, &colorTex_);
    if (depthRb_) glDeleteRenderbuffers(1, &depthRb_);
    fbo_ = colorTex_ = depthRb_ = 0;
}

bool GlContext::resize(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    // An unchanged size keeps the storage and its pixels. Any other size makes new objects with
    // undefined old content, so names taken earlier from fbo() or colorTexture() must be fetched
    // again.
    if (width == width_ && height == height_ && fbo_) {
        bindHostFramebuffer();
        return true;
    }
    deleteFramebuffer();
    width_ = width;
    height_ = height;
    std::string error;
    const bool ok = createFramebuffer(&error);
    bindHostFramebuffer();
    return ok;
}

void GlContext::bindHostFramebuffer(int x, int y, int w, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    // A single non-positive size discards the whole rectangle, offset included: (10, 20, 0, 100)
    // on a 640x360 framebuffer gives the viewport (0, 0, 640, 360).
    if (w <= 0 || h <= 0) {
        x = 0;
        y = 0;
        w = width_;
        h = height_;
    }
    glViewport(x, y, w, h);
}

void GlContext::clear(float r, float g, float b, float a) { clearFramebuffer(fbo_, r, g, b, a); }

// Scissor test, rasterizer discard and colour mask all limit or suppress a buffer clear, so each
// is neutralised first and put back afterwards. Only the draw binding moves; the read binding
// stays as it was.
void GlContext::clearFramebuffer(uint32_t framebuffer, float r, float g, float b, float a) {
    GLint drawFbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean discard = glIsEnabled(GL_RASTERIZER_DISCARD);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleani_v(GL_COLOR_WRITEMASK, 0, mask);

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    if (scissor) glDisable(GL_SCISSOR_TEST);
    if (discard) glDisable(GL_RASTERIZER_DISCARD);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const GLfloat rgba[4] = {r, g, b, a};
    glClearBufferfv(GL_COLOR, 0, rgba);

    glColorMaski(0, mask[0], mask[1], mask[2], mask[3]);
    if (discard) glEnable(GL_RASTERIZER_DISCARD);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
}

std::vector<uint8_t> GlContext::readPixels() const { return readPixels(fbo_, width_, height_); }

std::vector<uint8_t> GlContext::readPixels(uint32_t framebuffer, int width, int height) const {
    std::vector<uint8_t> out;
    if (width <= 0 || height <= 0) return out;
    std::vector<uint8_t> bottomUp;
    readPixelsBottomUp(framebuffer, width, height, &bottomUp);
    const size_t row = static_cast<size_t>(width) * 4;
    out.resize(bottomUp.size());
    // GL delivers the bottom row first, so rows are copied in reverse: with height 3, output row 0
    // comes from row 2, row 1 from itself and row 2 from row 0.
    for (int y = 0; y < height; ++y)
        std::memcpy(out.data() + row * static_cast<size_t>(y),
                    bottomUp.data() + row * static_cast<size_t>(height - 1 - y), row);
    return out;
}

void GlContext::readPixelsBottomUp(uint32_t framebuffer, int width, int height,
                                   std::vector<uint8_t>* out) const {
    if (width <= 0 || height <= 0) {
        out->clear();
        return;
    }
    // Widening before multiplying avoids int overflow: 32768 x 32768 pixels need 4294967296 bytes.
    out->resize(static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
    PackStateGuard guard;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out->data());
}

uint32_t GlContext::drainErrors() {
    GLenum first = GL_NO_ERROR;
    // The bound ends the loop even if glGetError keeps reporting an error, as it can without a
    // usable context. Later errors are dropped in favour of the first.
    for (int i = 0; i < 64; ++i) {
        const GLenum e = glGetError();
        if (e == GL_NO_ERROR) break;
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

std::string GlContext::versionString() const {
    const GLubyte* s = glGetString(GL_VERSION);
    // glGetString returns null on error, and building a std::string from null is undefined, so an
    // empty string is returned instead.
    return s ? reinterpret_cast<const char*>(s) : "";
}
std::string GlContext::rendererString() const {
    const GLubyte* s = glGetString(GL_RENDERER);
    return s ? reinterpret_cast<const char*>(s) : "";
}
std::string GlContext::glslVersionString() const {
    const GLubyte* s = glGetString(GL_SHADING_LANGUAGE_VERSION);
    return s ? reinterpret_cast<const char*>(s) : "";
}
int GlContext::majorVersion() const {
    // Stays 0 if the query fails, which no real major version equals.
    GLint v = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &v);
    return v;
}
int GlContext::minorVersion() const {
    GLint v = 0;
    glGetIntegerv(GL_MINOR_VERSION, &v);
    return v;
}
bool GlContext::isCoreProfile() const {
    // A context that reports no profile bits leaves the mask at 0 and counts as not core.
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    return (mask & GL_CONTEXT_CORE_PROFILE_BIT) != 0;
}

}  // namespace qhost
