// The host's GL state survives an instance's whole GL life (creation with its warm-up, a frame,
// release) when the work is bracketed by ScopedGlState; whole frames of every kind leave the
// host's state and the pixels outside its viewport as they were, and an output away from the
// framebuffer's corner looks as it does in the corner.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "../gl_host_state.h"
#include "doc/platform.h"
#include "gl_context.h"
#include "player_frames_support.h"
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
    {"a viewport inside the framebuffer, scissor off, unit 0", true, false, false, false, false, false, GL_FILL,
     GL_TEXTURE0, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, GL_FUNC_ADD, 4, 0, 0,
     0, {9, 7, 48, 27}, {0.f, 0.f, 0.f, 0.f}, {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE}},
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
            const OutputViewport output = beginFrameGl(64, 48);
            const auto W = static_cast<float>(output.width), H = static_cast<float>(output.height);
            glEnable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            drawRect(gl, 4.f, 4.f, 20.f, 10.f, 3.f, 0.f, 0.f, {0.f, 0.5f, 0.f, 0.5f}, W, H);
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

// Whole frames of a PDF instance under each host setup above, on the setup's framebuffer.
class HostFramesTest : public testing_support::PlayerFramesTest {
protected:
    // The host's framebuffer filled with its own colour, its state set, one frame. What the
    // frame failed to leave as it was: state values, and the host pixels outside the viewport.
    std::string hostFrame(const HostSetup& setup, const HostObjects& host) {
        ctx_->bindHostFramebuffer();
        ctx_->clear(0.2f, 0.4f, 0.6f, 1.f);
        applyHostSetup(setup, host);
        const StateValues before = readHostState();
        const ffgl::ProcessOpenGL frame{0, nullptr, ctx_->fbo()};
        p_->ProcessOpenGL(&frame);
        std::string changed = testgl::stateDifferences(before, readHostState());
        pixels_ = ctx_->readPixels();
        const GLint* v = setup.viewport;
        const int top = ctx_->height() - v[1] - v[3];  // the viewport's top row, counted from the top
        int touched = 0;
        for (int y = 0; y < ctx_->height(); ++y)
            for (int x = 0; x < ctx_->width(); ++x) {
                const bool inside = x >= v[0] && x < v[0] + v[2] && y >= top && y < top + v[3];
                touched += !inside && pixel(x, y) != kHostColour;
            }
        if (touched > 0) changed += std::to_string(touched) + " host pixels outside the viewport\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return changed;
    }
    // Frames until pred() holds (15 s at most), each leaving everything as it was.
    void hostFramesUntil(const HostSetup& setup, const HostObjects& host, const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            ASSERT_EQ(hostFrame(setup, host), "");
            if (pred()) return;
        }
        FAIL() << "the frames never got there";
    }
    static constexpr std::array<int, 4> kHostColour{51, 102, 153, 255};
};

// Each transition held at a middle frame, "Blur Fill", the page label and the status card.
TEST_F(HostFramesTest, EveryKindOfFrameLeavesTheHostsStateAndPixelsAlone) {
    open(64, 48, 64, 48, 3);
    HostObjects host;
    ASSERT_NE(host.program, 0u);
    for (const HostSetup& setup : kHostSetups) {
        SCOPED_TRACE(setup.name);
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), deckPath_.c_str()), 0u);
        ASSERT_NO_FATAL_FAILURE(
            hostFramesUntil(setup, host, [&] { return p_->navigator().pageCount == 3 && allPreviews(); }));
        set(kDuration, 1.f);
        for (int type = 1; type <= 8; ++type) {
            SCOPED_TRACE(testing::Message() << "transition " << type);
            set(kTransition, static_cast<float>(type));
            fire(kNext);
            // Until the frame that draws it half way.
            ASSERT_NO_FATAL_FAILURE(hostFramesUntil(setup, host, [&] {
                const TransitionState& t = p_->shownViews().transition;
                return t.active && t.progress(nowSeconds()) >= 0.3f;
            }));
            EXPECT_LE(p_->shownViews().transition.progress(nowSeconds()), 0.9f) << "the frame came too late";
        }
        set(kTransition, 0.f);
        set(kBackground, 2.f);  // "Blur Fill"
        fire(kNext);
        ASSERT_EQ(hostFrame(setup, host), "");
        ASSERT_EQ(hostFrame(setup, host), "");
        set(kBackground, 0.f);
        set(kPageNumber, 1.f);
        ASSERT_EQ(hostFrame(setup, host), "");
        set(kPageNumber, 0.f);
        ASSERT_EQ(p_->SetTextParameter(idx(kFile), ""), 0u);
        ASSERT_NO_FATAL_FAILURE(hostFramesUntil(setup, host, [&] { return p_->navigator().pageCount == 0; }));
        ASSERT_EQ(hostFrame(setup, host), "");  // the status card
    }
}

// Wipe and Page Curl work in output pixels: drawn into a viewport away from the framebuffer's
// corner they look as they do in the corner, and the host's pixels around the viewport stay.
TEST_F(HostFramesTest, AnOutputAwayFromTheCornerLooksTheSame) {
    constexpr int kX = 56, kY = 40, kW = 160, kH = 90;
    open(240, 150, kW, kH, 4);
    ASSERT_TRUE(framesUntil([&] { return allPreviews(); }));
    framesFor(1.0);  // sharp pages, and their fades over
    set(kDuration, 3.f);
    // The output's pixels as rows from its top, read from the framebuffer.
    const auto output = [&](int x0, int y0) {
        std::vector<std::array<int, 4>> out;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) out.push_back(pixel(x0 + x, ctx_->height() - y0 - kH + y));
        return out;
    };
    for (const float type : {5.f, 7.f}) {
        SCOPED_TRACE(type == 5.f ? "Wipe" : "Page Curl");
        set(kTransition, type);
        fire(kNext);
        bool compared = false;
        for (int pair = 0; pair < 400 && !compared; ++pair) {
            // Two frames back to back, the first in the corner, the second away from it.
            const ffgl::ProcessOpenGL frame{0, nullptr, ctx_->fbo()};
            ctx_->bindHostFramebuffer(0, 0, kW, kH);
            p_->ProcessOpenGL(&frame);
            pixels_ = ctx_->readPixels();
            const auto corner = output(0, 0);
            ctx_->clear(0.2f, 0.4f, 0.6f, 1.f);
            ctx_->bindHostFramebuffer(kX, kY, kW, kH);
            p_->ProcessOpenGL(&frame);
            pixels_ = ctx_->readPixels();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const TransitionState& t = p_->shownViews().transition;
            ASSERT_TRUE(t.active);
            const float e = t.progress(nowSeconds());
            if (e < 0.3f) continue;
            ASSERT_LT(e, 0.8f) << "the frames came too late";
            compared = true;
            const auto away = output(kX, kY);
            int differing = 0;
            for (size_t i = 0; i < corner.size(); ++i)
                for (int c = 0; c < 4; ++c)
                    if (std::abs(corner[i][c] - away[i][c]) > 24) {
                        ++differing;
                        break;
                    }
            // The two frames are a few milliseconds apart: the moving edge may differ.
            EXPECT_LT(differing, kW * kH / 12) << "of " << kW * kH << " pixels";
            EXPECT_EQ(pixel(kX - 1, ctx_->height() - kY - 1), kHostColour);
            EXPECT_EQ(pixel(kX + kW, ctx_->height() - kY - kH), kHostColour);
            EXPECT_EQ(pixel(0, 0), kHostColour);
        }
        EXPECT_TRUE(compared);
        framesFor(3.0);
    }
}

}  // namespace
