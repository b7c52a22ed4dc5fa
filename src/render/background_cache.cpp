/*
 * Draws a picture once into a texture of the output's size and copies that texture to the output
 * while the key stays equal. A changed key drops the old picture, obtains a fitting target, runs
 * the caller's drawing into it and restores the framebuffer bindings and viewport before the copy.
 * Key and valid flag are set only after a complete framebuffer was drawn into, so a failed attempt
 * is repeated by the next call. Drawing and releasing need the GL context current.
 */
#include "render/background_cache.h"

namespace quirra {
namespace {

// The cached picture sampled pixel for pixel: the texture's first row is the output's bottom.
constexpr float kFlippedUV[8] = {0.f, 1.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f};

}  // namespace

bool BackgroundCache::ensureTarget(int W, int H) {
    if (texture_ != 0 && framebuffer_ != 0 && width_ == W && height_ == H) return true;
    release();
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    // Clears errors left by earlier calls, so that the check below sees those of this allocation.
    // The bound ends the loop should the context report errors endlessly.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    if (glGetError() != GL_NO_ERROR) {  // out of memory: draw directly
        release();
        return false;
    }
    glGenFramebuffers(1, &framebuffer_);
    width_ = W;
    height_ = H;
    return true;
}

bool BackgroundCache::draw(const GlResources& gl, const Key& key, const std::function<void()>& drawInto) {
    if (key.W < 1 || key.H < 1) return false;
    if (!valid_ || !(key == key_)) {
        // From here the old texture may be replaced or cleared, so an early return must not leave
        // it marked valid.
        valid_ = false;
        if (!ensureTarget(key.W, key.H)) return false;
        GLint drawFramebuffer = 0, readFramebuffer = 0, viewport[4] = {0, 0, 0, 0};
        // Binding GL_FRAMEBUFFER below replaces both the draw and the read binding, and the two
        // may differ.
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (complete) {
            glViewport(0, 0, key.W, key.H);
            glClearColor(0.f, 0.f, 0.f, 0.f);
            glClear(GL_COLOR_BUFFER_BIT);
            drawInto();  // into a cleared target the "under" blend keeps the colour as drawn
        }
        // Restored for an incomplete framebuffer too, since the caller then draws directly into
        // its own.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (!complete) {
            release();
            return false;
        }
        key_ = key;
        valid_ = true;
    }

    // The picture as it is, pixel for pixel, with the plain page program.
    const PageProgram program = pageProgramFor(gl, PageVariant::kPlain);
    const PageUniforms& u = *program.u;
    glUseProgram(program.program);
    glBindVertexArray(gl.quadVertexArray);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glUniform1i(u.uTex, 0);
    glUniform1i(u.uThumb, 0);
    glUniform4f(u.uTexReg, 0.f, 0.f, 1.f, 1.f);
    glUniform4f(u.uView, 0.f, 0.f, 1.f, 1.f);
    glUniform1i(u.uRot, 0);
    // pageProgramFor may return a fuller program whose uniforms still hold the values of its last
    // draw, so unused features are switched off explicitly.
    glUniform1i(u.uPaper, 0);
    glUniform1f(u.uWeight, 1.f);
    glUniform1f(u.uThumbMix, 0.f);
    glUniform1f(u.uRadius, 0.f);
    glUniform1i(u.uWipeMode, 0);
    glUniform1i(u.uCurl, 0);
    glUniform4fv(u.uP, 4, &kFullOutputCorners[0].x);
    glUniform2fv(u.uUV, 4, kFlippedUV);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return true;
}

void BackgroundCache::release() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    framebuffer_ = texture_ = 0;
    width_ = height_ = 0;
    valid_ = false;
}

}  // namespace quirra
