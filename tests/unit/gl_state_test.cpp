// The host's GL state survives an instance's whole GL life (creation with its warm-up, a frame,
// release) when the work is bracketed by ScopedGlState.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "../gl_host_state.h"
#include "gl_context.h"
#include "render/gl_resources.h"
#include "render/gl_state.h"
#include "render/shaders.h"

using namespace quirra;

namespace {

using quirra::testgl::readHostState;
using quirra::testgl::StateValues;

// Objects a host might have bound when it calls the plugin.
struct HostObjects {
    GLuint program = 0, vertexArray = 0, arrayBuffer = 0, elementBuffer = 0, unpackBuffer = 0, sampler = 0;
    GLuint textures[4] = {};

    HostObjects() {
        program = linkProgram(kQuadVertexShader, kRectFragmentShader, "host");
        glGenVertexArrays(1, &vertexArray);
        glGenBuffers(1, &arrayBuffer);
        glGenBuffers(1, &elementBuffer);
        glGenBuffers(1, &unpackBuffer);
        glGenTextures(4, textures);
        glGenSamplers(1, &sampler);
        for (GLuint t : textures) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpackBuffer);
        glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STREAM_DRAW);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    ~HostObjects() {
        glUseProgram(0);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glDeleteProgram(program);
        glDeleteVertexArrays(1, &vertexArray);
        const GLuint buffers[3] = {arrayBuffer, elementBuffer, unpackBuffer};
        glDeleteBuffers(3, buffers);
        glDeleteTextures(4, textures);
        for (GLuint unit = 0; unit < 4; ++unit) glBindSampler(unit, 0);
        glDeleteSamplers(1, &sampler);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
};

struct HostSetup {
    const char* name;
    bool blend, scissor, depth, cull, stencil, srgb;
    GLenum polygonMode;
    GLenum activeUnit;
    GLenum srcRgb, dstRgb, srcAlpha, dstAlpha, equationRgb, equationAlpha;
    GLint alignment, rowLength, skipRows, skipPixels;
    GLint viewport[4];
    GLfloat clear[4];
    GLboolean mask[4];
};

const HostSetup kHostSetups[] = {
    {"blending off, scissor, stencil and sRGB on, outlines, unit 3, tight rows, red clear", false, true, true, true,
     true, true, GL_LINE, GL_TEXTURE3, GL_SRC_COLOR,
     GL_DST_ALPHA, GL_ZERO, GL_ONE_MINUS_DST_COLOR, GL_FUNC_REVERSE_SUBTRACT, GL_MAX, 1, 7, 2, 3,
     {3, 5, 50, 40}, {1.f, 0.f, 0.f, 1.f}, {GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE}},
    {"blending on, tests off, unit 1, ordinary rows", true, false, false, false, false, false, GL_FILL, GL_TEXTURE1,
     GL_SRC_ALPHA,
     GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO, GL_FUNC_SUBTRACT, GL_MIN, 8, 0, 0, 0,
     {0, 0, 64, 48}, {0.f, 0.25f, 0.5f, 0.75f}, {GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE}},
};

void setEnabled(GLenum capability, bool on) {
    if (on) {
        glEnable(capability);
    } else {
        glDisable(capability);
    }
}

void applyHostSetup(const HostSetup& s, const HostObjects& host) {
    glUseProgram(host.program);
    glBindVertexArray(host.vertexArray);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, host.elementBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, host.arrayBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, host.unpackBuffer);
    for (int unit = 0; unit < 4; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, host.textures[unit]);
        glBindSampler(static_cast<GLuint>(unit), unit % 2 == 0 ? host.sampler : 0);
    }
    glActiveTexture(s.activeUnit);
    setEnabled(GL_BLEND, s.blend);
    setEnabled(GL_SCISSOR_TEST, s.scissor);
    setEnabled(GL_DEPTH_TEST, s.depth);
    setEnabled(GL_CULL_FACE, s.cull);
    setEnabled(GL_STENCIL_TEST, s.stencil);
    setEnabled(GL_FRAMEBUFFER_SRGB, s.srgb);
    glPolygonMode(GL_FRONT_AND_BACK, s.polygonMode);
    glScissor(1, 2, 3, 4);
    glBlendFuncSeparate(s.srcRgb, s.dstRgb, s.srcAlpha, s.dstAlpha);
    glBlendEquationSeparate(s.equationRgb, s.equationAlpha);
    glPixelStorei(GL_UNPACK_ALIGNMENT, s.alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, s.rowLength);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, s.skipRows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, s.skipPixels);
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glClearColor(s.clear[0], s.clear[1], s.clear[2], s.clear[3]);
    glColorMask(s.mask[0], s.mask[1], s.mask[2], s.mask[3]);
}

void expectSameState(const StateValues& expected, const StateValues& actual, const char* after) {
    for (const auto& [name, value] : expected) EXPECT_EQ(actual.at(name), value) << name << " after " << after;
}

TEST(GlState, HostStateComesBackAfterCreationFramesAndRelease) {
    std::string error;
    auto context = qhost::GlContext::create(64, 48, &error);
    ASSERT_TRUE(context) << error;
    HostObjects host;
    ASSERT_NE(host.program, 0u);

    for (const HostSetup& setup : kHostSetups) {
        SCOPED_TRACE(setup.name);
        context->bindHostFramebuffer();
        applyHostSetup(setup, host);
        const StateValues before = readHostState();
        // The setup really took: a mistake here would make the comparisons meaningless.
        ASSERT_EQ(before.at("active texture"), setup.activeUnit);
        ASSERT_EQ(before.at("blend"), setup.blend);
        ASSERT_EQ(before.at("unpack alignment"), setup.alignment);
        ASSERT_EQ(before.at("pixel unpack buffer"), host.unpackBuffer);
        ASSERT_EQ(before.at("sampler unit 0"), host.sampler);
        ASSERT_EQ(before.at("stencil test"), setup.stencil);
        ASSERT_EQ(before.at("polygon mode[0]"), setup.polygonMode);

        GlResources gl;
        {
            ScopedGlState scope;
            ASSERT_TRUE(createGlResources(gl));
        }
        expectSameState(before, readHostState(), "creation");
        for (int frame = 0; frame < 2; ++frame) {
            ScopedGlState scope;
            const auto [W, H] = beginFrameGl(64, 48);
            glEnable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            drawRect(gl, 4.f, 4.f, 20.f, 10.f, 3.f, 0.f, 0.f, {0.f, 0.5f, 0.f, 0.5f}, static_cast<float>(W),
                     static_cast<float>(H));
            glActiveTexture(GL_TEXTURE2);
            glBindTexture(GL_TEXTURE_2D, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        }
        expectSameState(before, readHostState(), "a frame");
        {
            ScopedGlState scope;
            warmUpPrograms(gl);
            releaseGlResources(gl);
        }
        expectSameState(before, readHostState(), "release");
        EXPECT_EQ(qhost::GlContext::drainErrors(), 0u);
    }
}

}  // namespace
