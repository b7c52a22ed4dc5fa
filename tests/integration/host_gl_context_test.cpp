// The host's offscreen context: the version asked for, the host FBO, readback orientation, and
// the host's helpers leaving GL state as they found it.
#include <glad/gl.h>
#include <gtest/gtest.h>

#include "host_test_support.h"

namespace {

using qhost::GlContext;
using qhost::testing::gl;

// Both version numbers must match exactly, so a driver that hands out a newer context fails here
// too. The GLSL check looks for a substring because the string may carry vendor text after the
// number.
TEST(HostGlContext, IsA41CoreContext) {
    GlContext& ctx = gl();
    EXPECT_TRUE(ctx.isCurrent());
    EXPECT_EQ(ctx.majorVersion(), 4);
    EXPECT_EQ(ctx.minorVersion(), 1) << ctx.versionString() << " (MESA_GL_VERSION_OVERRIDE=4.1 expected)";
    EXPECT_TRUE(ctx.isCoreProfile());
    EXPECT_NE(ctx.glslVersionString().find("4.10"), std::string::npos) << ctx.glslVersionString();
}

TEST(HostGlContext, HostFramebufferIsBoundWithItsViewport) {
    GlContext& ctx = gl();
    ctx.resize(200, 100);
    // Without arguments the viewport is expected to cover the whole 200 x 100 framebuffer; the
    // four-argument form further down sets x, y, width and height.
    ctx.bindHostFramebuffer();
    GLint fbo = 0, vp[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(static_cast<uint32_t>(fbo), ctx.fbo());
    EXPECT_EQ(vp[2], 200);
    EXPECT_EQ(vp[3], 100);
    ctx.bindHostFramebuffer(10, 20, 30, 40);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[0], 10);
    EXPECT_EQ(vp[1], 20);
    EXPECT_EQ(vp[2], 30);
    EXPECT_EQ(vp[3], 40);
    // The status is that of the framebuffer bound at this moment, which the call above made the
    // host's own.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(GlContext::drainErrors(), 0u);
}

TEST(HostGlContext, ReadbackIsTopDownRgba) {
    GlContext& ctx = gl();
    ctx.resize(8, 4);
    ctx.clear(0, 0, 1, 1);
    // Red into the top half: GL's y runs upwards, so that is y 2..3 in GL coordinates.
    ctx.bindHostFramebuffer();
    // glClear ignores the viewport but obeys the scissor, so the scissor is what confines the red
    // to two of the four rows.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 2, 8, 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const auto px = ctx.readPixels();
    ASSERT_EQ(px.size(), 8u * 4u * 4u);
    EXPECT_EQ(px[0], 255);  // row 0 (top) is red
    EXPECT_EQ(px[2], 0);
    // Three rows of 8 pixels at 4 bytes each: byte 96 starts the last row.
    const size_t bottom = 3 * 8 * 4;
    EXPECT_EQ(px[bottom + 0], 0);  // row 3 (bottom) is blue
    EXPECT_EQ(px[bottom + 2], 255);
    EXPECT_EQ(px[bottom + 3], 255);
}

// Each setting below is moved away from its GL default, so a helper that merely reset state to the
// defaults would fail as well as one that left its own values behind.
TEST(HostGlContext, ClearAndReadbackRestoreState) {
    GlContext& ctx = gl();
    ctx.resize(16, 16);
    GLuint other = 0, buffer = 0;
    glGenFramebuffers(1, &other);
    glGenBuffers(1, &buffer);
    // This framebuffer has no attachments. A clear sent to it by mistake would raise a GL error,
    // which the last check of the test would catch.
    glBindFramebuffer(GL_FRAMEBUFFER, other);
    // While a pack buffer is bound, glReadPixels takes its pointer as an offset into that buffer,
    // so readPixels() has to unbind it to get the bytes into client memory.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    // A row length of 3 pixels is 12 bytes, rounded up to 16 by the alignment of 8. Left in force,
    // the 64-byte rows of this framebuffer would overlap in the readback.
    glPixelStorei(GL_PACK_ROW_LENGTH, 3);
    glEnable(GL_SCISSOR_TEST);
    glScissor(1, 2, 3, 4);
    // Green is masked off, so px[1] can reach 255 only if clear() lifts the mask; px[0] lies
    // outside the small scissor box and tests that in the same way.
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);

    ctx.clear(1, 1, 1, 1);
    const auto px = ctx.readPixels();
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 255) << "the host's clear ignores the caller's colour mask and scissor";

    // Binding to GL_FRAMEBUFFER set the draw and the read binding together, but a helper can
    // change one alone, so both are queried.
    GLint v = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &v);
    EXPECT_EQ(static_cast<GLuint>(v), other);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &v);
    EXPECT_EQ(static_cast<GLuint>(v), other);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &v);
    EXPECT_EQ(static_cast<GLuint>(v), buffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &v);
    EXPECT_EQ(v, 8);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &v);
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    GLfloat cc[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, cc);
    EXPECT_EQ(cc[1], 0.5f);

    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(1, &buffer);
    glDeleteFramebuffers(1, &other);
    EXPECT_EQ(GlContext::drainErrors(), 0u);
}

TEST(HostGlContext, ResizeAndSecondContext) {
    GlContext& ctx = gl();
    EXPECT_TRUE(ctx.resize(33, 7));
    EXPECT_EQ(ctx.readPixels().size(), 33u * 7u * 4u);
    // A zero width is refused, and the old size stays: the readbacks below still expect 33 x 7.
    EXPECT_FALSE(ctx.resize(0, 7));
    {
        std::string error;
        auto second = GlContext::create(5, 5, &error);
        ASSERT_TRUE(second) << error;
        // A thread has one current context, so creating the second takes that place from ctx.
        EXPECT_TRUE(second->isCurrent());
        EXPECT_FALSE(ctx.isCurrent());
        second->clear(0, 1, 0, 1);
        EXPECT_EQ(second->readPixels()[1], 255);
    }
    // The second context was current when its scope destroyed it, so ctx must be made current
    // again before it is used.
    EXPECT_TRUE(ctx.makeCurrent());
    EXPECT_EQ(ctx.readPixels().size(), 33u * 7u * 4u);
    EXPECT_EQ(GlContext::create(0, 5), nullptr);
    // Destroying a context that is not current leaves the current one current.
    auto third = GlContext::create(4, 4);
    ASSERT_TRUE(third);
    // Creating the third made it current; ctx takes over first, so that the reset destroys a
    // context that is not current.
    ASSERT_TRUE(ctx.makeCurrent());
    third.reset();
    EXPECT_TRUE(ctx.isCurrent());
    EXPECT_EQ(ctx.readPixels().size(), 33u * 7u * 4u);
    EXPECT_EQ(GlContext::drainErrors(), 0u);
}

}  // namespace
