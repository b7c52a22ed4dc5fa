// The GL foundation on a real driver (Mesa llvmpipe through the headless host's EGL context):
// program building and its log messages, the per-instance objects, the warm-up, the frame
// setup and rounded rectangles read back as pixels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/abi.h"
#include "gl_context.h"
#include "render/gl_resources.h"
#include "render/gl_state.h"
#include "render/shaders.h"

extern "C" void SetLogCallback(FFLogCallback callback);

using namespace quirra;

namespace {

// ---- shader replacement ------------------------------------------------------------------
// Mesa replaces a shader's source by the file <MESA_SHADER_READ_PATH>/<stage>_<sha1>.glsl when
// one exists, the SHA-1 taken over the original text. Mesa reads the variable once, at the
// first shader in the process, so it is set for the whole test binary to a folder of its own
// that stays empty except while a test wants the driver to see a broken shader.

std::string sha1Hex(const std::string& text) {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::vector<uint8_t> data(text.begin(), text.end());
    const uint64_t bits = static_cast<uint64_t>(text.size()) * 8;
    data.push_back(0x80);
    while (data.size() % 64 != 56) data.push_back(0);
    for (int i = 7; i >= 0; --i) data.push_back(static_cast<uint8_t>(bits >> (i * 8)));
    auto rotl = [](uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    for (size_t chunk = 0; chunk < data.size(); chunk += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(data[chunk + 4 * i]) << 24 | uint32_t(data[chunk + 4 * i + 1]) << 16 |
                   uint32_t(data[chunk + 4 * i + 2]) << 8 | uint32_t(data[chunk + 4 * i + 3]);
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d), k = 0x5A827999u;
            } else if (i < 40) {
                f = b ^ c ^ d, k = 0x6ED9EBA1u;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d, k = 0xCA62C1D6u;
            }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d, d = c, c = rotl(b, 30), b = a, a = t;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
    }
    char out[41];
    for (int i = 0; i < 5; ++i) std::snprintf(out + 8 * i, 9, "%08x", h[i]);
    return out;
}

const std::filesystem::path& replacementFolder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("quirra-gl-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        setenv("MESA_SHADER_READ_PATH", path.c_str(), 1);
        return path;
    }();
    return folder;
}
// Before main, so that the variable is there before any test compiles a shader.
const bool kReplacementFolderReady = !replacementFolder().empty();

struct FolderCleanup {
    ~FolderCleanup() {
        std::error_code ignored;
        std::filesystem::remove_all(replacementFolder(), ignored);
    }
} folderCleanup;

// Makes the driver see `replacement` instead of the fragment shader `original` while alive.
class ReplacedFragmentShader {
public:
    ReplacedFragmentShader(const char* original, const std::string& replacement)
        : file_(replacementFolder() / ("FS_" + sha1Hex(original) + ".glsl")) {
        std::ofstream(file_) << replacement;
    }
    ~ReplacedFragmentShader() { std::filesystem::remove(file_); }

private:
    std::filesystem::path file_;
};

// ---- log hook ------------------------------------------------------------------------------
std::vector<std::string>* g_log = nullptr;
void collectLog(char* message) {
    if (g_log) g_log->push_back(message);
}

class CollectedLog {
public:
    CollectedLog() {
        g_log = &messages;
        SetLogCallback(collectLog);
    }
    ~CollectedLog() {
        SetLogCallback(nullptr);
        g_log = nullptr;
    }
    std::vector<std::string> messages;
};

// ---- fixture ----------------------------------------------------------------------------------
class GlResourcesTest : public testing::Test {
protected:
    static constexpr int kWidth = 64, kHeight = 48;

    void SetUp() override {
        ASSERT_TRUE(kReplacementFolderReady);
        std::string error;
        context_ = qhost::GlContext::create(kWidth, kHeight, &error);
        ASSERT_TRUE(context_) << error;
    }
    void TearDown() override {
        if (context_) {
            EXPECT_EQ(qhost::GlContext::drainErrors(), 0u) << "GL error left behind";
        }
    }

    // RGBA of a host-framebuffer pixel, (0, 0) at the top-left.
    std::array<int, 4> pixel(const std::vector<uint8_t>& rgba, int x, int y) const {
        const size_t at = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }

    std::unique_ptr<qhost::GlContext> context_;
};

GLint integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

TEST_F(GlResourcesTest, CreationLinksEveryProgramAndFindsEveryUniform) {
    GlResources gl;
    gl.maxDetailSide = 4096;  // lowered by an earlier context; every creation resets it
    CollectedLog log;
    {
        ScopedGlState scope;  // as around InitGL: the warm-up leaves a program of ours in use
        ASSERT_TRUE(createGlResources(gl));
    }
    EXPECT_TRUE(gl.glReady);
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(gl.maxDetailSide, 32768);
    for (GLuint program : {gl.pageProgram, gl.rectProgram, gl.blurProgram, gl.text.program}) {
        ASSERT_TRUE(glIsProgram(program));
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
    }
    EXPECT_TRUE(glIsVertexArray(gl.quadVertexArray));
    EXPECT_TRUE(glIsBuffer(gl.quadBuffer));

    // The quad: four corner ids, attribute 0 reading two floats 8 bytes apart.
    glBindVertexArray(gl.quadVertexArray);
    GLint enabled = 0, size = 0, stride = 0, buffer = 0;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    EXPECT_EQ(enabled, GL_TRUE);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(stride, 8);
    EXPECT_EQ(static_cast<GLuint>(buffer), gl.quadBuffer);
    float ids[8] = {};
    glBindBuffer(GL_ARRAY_BUFFER, gl.quadBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof ids, ids);
    const float expectedIds[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ids[i], expectedIds[i]) << i;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);

    // Every uniform the shaders use must be found; -1 would silently drop its value.
    const struct {
        const char* name;
        GLint location;
    } uniforms[] = {
        {"page uP", gl.page.uP}, {"page uUV", gl.page.uUV}, {"page uTex", gl.page.uTex},
        {"page uThumb", gl.page.uThumb}, {"page uTexReg", gl.page.uTexReg}, {"page uView", gl.page.uView},
        {"page uRot", gl.page.uRot}, {"page uWeight", gl.page.uWeight}, {"page uThumbMix", gl.page.uThumbMix},
        {"page uPaper", gl.page.uPaper}, {"page uSize", gl.page.uSize}, {"page uRadius", gl.page.uRadius},
        {"page uWipeMode", gl.page.uWipeMode}, {"page uWipe", gl.page.uWipe}, {"page uOut", gl.page.uOut},
        {"page uCurl", gl.page.uCurl}, {"page uCurlBox", gl.page.uCurlBox}, {"page uCurlP", gl.page.uCurlP},
        {"page uCurlPart", gl.page.uCurlPart}, {"rect uP", gl.rect.uP}, {"rect uUV", gl.rect.uUV},
        {"rect uColor", gl.rect.uColor}, {"rect uSize", gl.rect.uSize}, {"rect uRadius", gl.rect.uRadius},
        {"rect uBlur", gl.rect.uBlur}, {"rect uExpand", gl.rect.uExpand}, {"blur uP", gl.blur.uP},
        {"blur uUV", gl.blur.uUV}, {"blur uA", gl.blur.uA}, {"blur uB", gl.blur.uB},
        {"blur uMapA", gl.blur.uMapA}, {"blur uMapB", gl.blur.uMapB}, {"blur uRotA", gl.blur.uRotA},
        {"blur uRotB", gl.blur.uRotB}, {"blur uMix", gl.blur.uMix}, {"blur uDim", gl.blur.uDim},
        {"blur uSpread", gl.blur.uSpread}, {"text uAtlas", gl.text.uAtlas}, {"text uColor", gl.text.uColor},
        {"text uOutline", gl.text.uOutline}, {"text uParams", gl.text.uParams},
    };
    for (const auto& u : uniforms) EXPECT_NE(u.location, -1) << u.name;
    // The text program's attributes sit where its vertex buffer layout puts them.
    EXPECT_EQ(glGetAttribLocation(gl.text.program, "aPos"), 0);
    EXPECT_EQ(glGetAttribLocation(gl.text.program, "aUV"), 1);

    const GLuint programs[4] = {gl.pageProgram, gl.rectProgram, gl.blurProgram, gl.text.program};
    const GLuint vertexArray = gl.quadVertexArray, quadBuffer = gl.quadBuffer;
    const GLuint textObjects[3] = {gl.text.vertexArray, gl.text.buffer, gl.text.atlas};
    EXPECT_TRUE(glIsVertexArray(textObjects[0]) && glIsBuffer(textObjects[1]) && glIsTexture(textObjects[2]));
    {
        ScopedGlState scope;
        releaseGlResources(gl);
    }
    EXPECT_FALSE(gl.glReady);
    EXPECT_EQ(gl.pageProgram | gl.rectProgram | gl.blurProgram | gl.text.program, 0u);
    EXPECT_EQ(gl.quadVertexArray | gl.quadBuffer, 0u);
    for (GLuint program : programs) EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsVertexArray(vertexArray));
    EXPECT_FALSE(glIsBuffer(quadBuffer));
    EXPECT_FALSE(glIsVertexArray(textObjects[0]) || glIsBuffer(textObjects[1]) || glIsTexture(textObjects[2]));

    // A new context after a release starts from scratch.
    ASSERT_TRUE(createGlResources(gl));
    EXPECT_TRUE(gl.glReady);
    releaseGlResources(gl);
}

TEST_F(GlResourcesTest, RejectedBlurShaderLogsOnceAndLeavesTheOthersForRelease) {
    // The real blur text with one type error: the driver rejects it, and only it.
    std::string broken = kBlurFragmentShader;
    const std::string good = "fragColor = vec4(c.rgb, c.a);";
    const size_t at = broken.find(good);
    ASSERT_NE(at, std::string::npos);
    broken.replace(at, good.size(), "fragColor = c.rgb;");
    ReplacedFragmentShader replaced(kBlurFragmentShader, broken);

    GlResources gl;
    CollectedLog log;
    EXPECT_FALSE(createGlResources(gl));
    EXPECT_FALSE(gl.glReady);
    ASSERT_EQ(log.messages.size(), 1u);
    const std::string prefix = "Quirra shader error (blur): ";
    EXPECT_EQ(log.messages[0].rfind(prefix, 0), 0u) << log.messages[0];
    EXPECT_GT(log.messages[0].size(), prefix.size()) << "the driver's own text is missing";

    EXPECT_EQ(gl.blurProgram, 0u);
    const GLuint page = gl.pageProgram, rect = gl.rectProgram;
    ASSERT_TRUE(glIsProgram(page));
    ASSERT_TRUE(glIsProgram(rect));
    releaseGlResources(gl);
    EXPECT_FALSE(glIsProgram(page));
    EXPECT_FALSE(glIsProgram(rect));
    EXPECT_EQ(gl.pageProgram | gl.rectProgram, 0u);
}

TEST_F(GlResourcesTest, RejectedShaderWithoutLogHookIsSilentlyNotReady) {
    ReplacedFragmentShader replaced(kRectFragmentShader, "#version 410 core\nvoid main(){ undefined(); }\n");
    GlResources gl;
    EXPECT_FALSE(createGlResources(gl));
    EXPECT_FALSE(gl.glReady);
    EXPECT_NE(gl.pageProgram, 0u);
    EXPECT_EQ(gl.rectProgram, 0u);
    EXPECT_NE(gl.blurProgram, 0u);  // attempted even after "rect" failed
    releaseGlResources(gl);
}

TEST_F(GlResourcesTest, CompileAndLinkFailuresNameTheProgramAndCutTheLog) {
    // Many undeclared names: Mesa reports each, far more than 4096 bytes of log.
    std::string noisy = "#version 410 core\nout vec4 fragColor;\nvoid main(){\n";
    for (int i = 0; i < 400; ++i) noisy += "fragColor += undeclaredValueNumber" + std::to_string(i) + ";\n";
    noisy += "}\n";
    // Compiles, but its input has another type than the vertex shader's output of that name.
    const char* unmatched =
        "#version 410 core\nin vec3 vUV;\nout vec4 fragColor;\n"
        "void main(){ fragColor = vec4(vUV, 1.0); }\n";

    const std::string compilePrefix = "Quirra shader error (probe): ", linkPrefix = "Quirra link error (probe): ";
    struct Case {
        const char* what;
        const char* fragment;
        const std::string& prefix;
        bool cut;  // the driver's log is longer than the 4096-byte buffer
    } cases[] = {
        {"compile", noisy.c_str(), compilePrefix, true},
        {"link", unmatched, linkPrefix, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CollectedLog log;
        EXPECT_EQ(linkProgram(kQuadVertexShader, c.fragment, "probe"), 0u);
        ASSERT_EQ(log.messages.size(), 1u);
        const std::string& message = log.messages[0];
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
        if (c.cut) {
            EXPECT_EQ(message.size(), c.prefix.size() + 4095);
        } else {
            EXPECT_GT(message.size(), c.prefix.size());
            EXPECT_LT(message.size(), c.prefix.size() + 4095);
        }
    }
}

TEST_F(GlResourcesTest, DrawRectPutsAPremultipliedRoundedRectangleWhereAsked) {
    GlResources gl;
    ASSERT_TRUE(createGlResources(gl));
    context_->bindHostFramebuffer();
    const OutputViewport output = beginFrameGl(1, 1);
    EXPECT_EQ(output.width, kWidth);
    EXPECT_EQ(output.height, kHeight);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Crisp: (8, 10) to (48, 34), corner radius 8.
    drawRect(gl, 8.f, 10.f, 40.f, 24.f, 8.f, 0.f, 0.f, {0.25f, 0.5f, 0.f, 0.5f}, kWidth, kHeight);
    // Blurred shadow-like: (52, 6) to (60, 14) with a 3 px soft edge on a quad 4 px larger.
    drawRect(gl, 52.f, 6.f, 8.f, 8.f, 0.f, 3.f, 4.f, {0.f, 0.f, 0.f, 1.f}, kWidth, kHeight);
    const std::vector<uint8_t> rgba = context_->readPixels();

    const std::array<int, 4> colour{64, 128, 0, 128}, clear{0, 0, 0, 0};
    const struct {
        int x, y;
        std::array<int, 4> expected;
    } crisp[] = {
        {28, 22, colour},  // middle
        {8, 22, colour},   // first column of the left edge
        {47, 22, colour},  // last column of the right edge
        {28, 10, colour},  // top row
        {28, 33, colour},  // bottom row
        {7, 22, clear},    {48, 22, clear}, {28, 9, clear}, {28, 34, clear},
        {8, 10, clear},    // rounded corners leave the box's corners out
        {47, 10, clear},   {8, 33, clear},  {47, 33, clear},
        {2, 40, clear},    // far away
    };
    for (const auto& p : crisp) {
        const auto got = pixel(rgba, p.x, p.y);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(got[ch], p.expected[ch], 1) << "pixel " << p.x << "," << p.y << " channel " << ch;
    }
    // The soft edge falls from opaque inside to nothing 3 px outside, half way on the edge.
    EXPECT_GE(pixel(rgba, 56, 10)[3], 250);
    const int onEdge = pixel(rgba, 60, 10)[3];
    EXPECT_GT(onEdge, 60);
    EXPECT_LT(onEdge, 190);
    EXPECT_EQ(pixel(rgba, 63, 10)[3], 0);
    EXPECT_GT(pixel(rgba, 53, 10)[3], pixel(rgba, 51, 10)[3]);
    EXPECT_GT(pixel(rgba, 51, 10)[3], pixel(rgba, 49, 10)[3]);
    releaseGlResources(gl);
}

// The output is the host's viewport: cleared to transparent black, and only it; the host's red
// around it stays, whatever scissor rectangle the host left.
TEST_F(GlResourcesTest, BeginFrameClearsTheOutputOnlyAndFallsBackForAnEmptyViewport) {
    const struct {
        GLint viewport[4];
        OutputViewport expected;
    } cases[] = {
        {{0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}},
        {{4, 6, 20, 10}, {4, 6, 20, 10}},
        {{0, 0, 0, 0}, {0, 0, 320, 240}},
        {{0, 0, 0, 30}, {0, 0, 320, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewport[0] << "," << c.viewport[1] << " " << c.viewport[2] << "x"
                                        << c.viewport[3]);
        context_->bindHostFramebuffer();
        context_->clear(1.f, 0.f, 0.f, 1.f);
        glViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 2, 2);
        glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
        glClearColor(0.f, 0.f, 1.f, 1.f);
        const OutputViewport out = beginFrameGl(320, 240);
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(out.width, c.expected.width);
        EXPECT_EQ(out.height, c.expected.height);
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        const std::vector<uint8_t> rgba = context_->readPixels();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const int up = kHeight - 1 - y;  // rows counted from the bottom, as GL counts them
                const bool inside = x >= out.x && x < out.x + out.width && up >= out.y && up < out.y + out.height;
                const std::array<int, 4> expected = inside ? std::array<int, 4>{0, 0, 0, 0}
                                                           : std::array<int, 4>{255, 0, 0, 255};
                ASSERT_EQ(pixel(rgba, x, y), expected) << x << ", " << y;
            }
    }
}

TEST_F(GlResourcesTest, WarmUpLeavesFramebuffersViewportAndHostPixelsAlone) {
    // A host drawing into one framebuffer while reading from another.
    GLuint readTexture = 0, readFramebuffer = 0;
    glGenTextures(1, &readTexture);
    glBindTexture(GL_TEXTURE_2D, readTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &readFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, readFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, readTexture, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    context_->bindHostFramebuffer(3, 5, 30, 20);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, context_->fbo());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    context_->clear(0.2f, 0.4f, 0.6f, 0.8f);
    const std::vector<uint8_t> before = context_->readPixels();

    GlResources gl;
    ASSERT_TRUE(createGlResources(gl));  // warms up once itself
    warmUpPrograms(gl);
    EXPECT_EQ(static_cast<GLuint>(integer(GL_DRAW_FRAMEBUFFER_BINDING)), context_->fbo());
    EXPECT_EQ(static_cast<GLuint>(integer(GL_READ_FRAMEBUFFER_BINDING)), readFramebuffer);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array<GLint, 4>{3, 5, 30, 20}));
    EXPECT_EQ(context_->readPixels(), before);

    releaseGlResources(gl);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, context_->fbo());
    glDeleteFramebuffers(1, &readFramebuffer);
    glDeleteTextures(1, &readTexture);
}

TEST_F(GlResourcesTest, EntryPointsLoadFromACurrentEglContextOnly) {
    EXPECT_TRUE(loadGlEntryPoints());
    context_->releaseCurrent();
    EXPECT_FALSE(loadGlEntryPoints());
    ASSERT_TRUE(context_->makeCurrent());
    EXPECT_TRUE(loadGlEntryPoints());
    // The loaded pointers work: a real object round trip.
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    EXPECT_TRUE(glIsBuffer(buffer));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
}

}  // namespace
