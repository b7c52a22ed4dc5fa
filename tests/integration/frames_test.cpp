// The frame driver as a host sees it: its GL state comes back untouched from every call,
// frames without a document show only the status card, and parameter calls from another thread
// interleave with frames without tearing anything.
#include <gtest/gtest.h>

#include <atomic>
#include <glad/gl.h>
#include <thread>

#include "host_test_support.h"

using namespace qhost;
using namespace qhost::testing;

namespace {

struct HostState {
    GLint activeTexture, unpackAlignment, scissorBox[4], program, blendSrc, blendDst;
    GLboolean blend, scissor;
    GLfloat clearColor[4];
};

HostState readState() {
    HostState s{};
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpackAlignment);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSrc);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDst);
    s.blend = glIsEnabled(GL_BLEND);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clearColor);
    return s;
}

void expectSame(const HostState& a, const HostState& b, const char* when) {
    EXPECT_EQ(a.activeTexture, b.activeTexture) << when;
    EXPECT_EQ(a.unpackAlignment, b.unpackAlignment) << when;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.scissorBox[i], b.scissorBox[i]) << when;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.clearColor[i], b.clearColor[i]) << when;
    EXPECT_EQ(a.program, b.program) << when;
    EXPECT_EQ(a.blendSrc, b.blendSrc) << when;
    EXPECT_EQ(a.blendDst, b.blendDst) << when;
    EXPECT_EQ(a.blend, b.blend) << when;
    EXPECT_EQ(a.scissor, b.scissor) << when;
}

}  // namespace

TEST(Frames, HostStateSurvivesCreateFramesAndDestroy) {
    GlContext& ctx = gl();
    ctx.resize(128, 96);
    // A host that leaves blending off, a scissor rectangle on, unit 3 active, tight rows and a
    // red clear colour.
    glDisable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    glScissor(3, 4, 50, 60);
    glActiveTexture(GL_TEXTURE3);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClearColor(1.f, 0.f, 0.f, 1.f);
    glBlendFunc(GL_SRC_COLOR, GL_DST_ALPHA);
    const HostState before = readState();

    std::string error;
    auto inst = Instance::create(plugin(), 128, 96, &error);
    ASSERT_TRUE(inst) << error;
    expectSame(before, readState(), "after create");

    FrameOptions options;
    options.clearFirst = false;  // the plugin itself must clear
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(inst->processFrame(ctx, options).succeeded());
        expectSame(before, readState(), "after a frame");
    }
    // No document yet: the status card across the middle (rows 28 to 67 of 96) and transparent
    // black above and below it, though the host's clear colour was red.
    const std::vector<uint8_t> pixels = inst->readPixels(ctx);
    ASSERT_EQ(pixels.size(), 128u * 96u * 4u);
    size_t litOutside = 0, litInside = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t row = i / (128u * 4u);
        (row < 26 || row > 69 ? litOutside : litInside) += pixels[i] != 0;
    }
    EXPECT_EQ(litOutside, 0u);
    EXPECT_GT(litInside, 0u);

    ASSERT_TRUE(inst->destroy().succeeded());
    expectSame(before, readState(), "after destroy");
    glDisable(GL_SCISSOR_TEST);
    glActiveTexture(GL_TEXTURE0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glBlendFunc(GL_ONE, GL_ZERO);
}

TEST(Frames, ParameterCallsFromAnotherThreadWhileFramesRun) {
    auto inst = makeInstance(64, 64);
    ASSERT_TRUE(inst);
    PluginLibrary& lib = plugin();
    void* handle = inst->handle();
    const uint32_t next = static_cast<uint32_t>(inst->indexOf("Next Page"));
    const uint32_t zoom = static_cast<uint32_t>(inst->indexOf("Zoom"));
    const uint32_t file = static_cast<uint32_t>(inst->indexOf("File"));
    const uint32_t page = static_cast<uint32_t>(inst->indexOf("Page"));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread host([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (!lib.setParameterFloat(next, (i & 1) ? 1.f : 0.f, handle).succeeded()) ++failures;
            if (!lib.setParameterFloat(zoom, 1.f + (i % 7), handle).succeeded()) ++failures;
            if (!lib.setParameterText(file, (i % 50 == 0) ? "/no/such/file.pdf" : "", handle).succeeded())
                ++failures;
            if (!lib.getParameterDisplay(page, handle).text()) ++failures;
            const qhost::abi::BeatInfo beat{120.f, static_cast<float>(i % 100) / 100.f};
            if (!lib.setBeatInfo(&beat, handle).succeeded()) ++failures;
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(inst->processFrame(gl()).succeeded());
    stop.store(true);
    host.join();
    EXPECT_EQ(failures.load(), 0);
    const float z = inst->getFloat("Zoom").value_or(0.f);
    EXPECT_GE(z, 1.f);
    EXPECT_LE(z, 7.f);
    inst->destroy();
}

// Texts come back by pointer and the host copies them after the call: two host threads read
// the file and number texts while a third keeps changing them, and every copy is whole.
TEST(Frames, TextsReadOnTwoThreadsWhileAThirdChangesThem) {
    auto inst = makeInstance(64, 64);
    ASSERT_TRUE(inst);
    PluginLibrary& lib = plugin();
    void* handle = inst->handle();
    const uint32_t file = static_cast<uint32_t>(inst->indexOf("File"));
    const uint32_t zoom = static_cast<uint32_t>(inst->indexOf("Zoom"));
    const uint32_t loop = static_cast<uint32_t>(inst->indexOf("Loop"));
    const std::string paths[2] = {"/shows/" + std::string(300, 'a') + ".pdf", "/shows/" + std::string(200, 'b') + ".pdf"};
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0}, written{0};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            lib.setParameterText(file, paths[i & 1].c_str(), handle);
            lib.setParameterFloat(zoom, (i & 1) ? 2.f : 3.f, handle);
            written.store(i + 1);
        }
    });
    auto reader = [&](bool values) {
        while (written.load() == 0) std::this_thread::yield();  // read while the writer writes
        for (int i = 0; i < 4000; ++i) {
            const char* text = values ? lib.getParameter(file, handle).text() : lib.getParameterDisplay(file, handle).text();
            const std::string copy = text ? text : "<null>";
            if (copy != paths[0] && copy != paths[1]) ++torn;
            const char* number = lib.getParameterDisplay(values ? zoom : loop, handle).text();
            const std::string shown = number ? number : "<null>";
            if (values ? shown != "2.00x" && shown != "3.00x" : shown != "On" && shown != "Off") ++torn;
            ++reads;
        }
    };
    // Values the readers accept from their first read, however late the writer starts.
    lib.setParameterText(file, paths[0].c_str(), handle);
    lib.setParameterFloat(zoom, 2.f, handle);
    std::thread first(reader, true), second(reader, false);
    first.join();
    second.join();
    stop.store(true);
    writer.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    inst->destroy();
}

TEST(Frames, InstancesComeAndGoWhileDocumentsOpen) {
    // Several instances created and destroyed while the worker opens their documents.
    const std::string pdf = deck(55);
    for (int round = 0; round < 4; ++round) {
        std::vector<std::unique_ptr<Instance>> all;
        for (int i = 0; i < 3; ++i) {
            all.push_back(makeInstance(64, 64));
            ASSERT_TRUE(all.back());
            all.back()->setText("File", pdf);
            all.back()->fireEvent("Last Page");
        }
        for (int f = 0; f < 2 + round; ++f)
            for (auto& inst : all) inst->processFrame(gl());
        for (auto& inst : all) ASSERT_TRUE(inst->destroy().succeeded());
    }
    // The worker keeps serving a new instance afterwards.
    auto inst = makeInstance(64, 64);
    ASSERT_TRUE(inst);
    inst->setText("File", pdf);
    EXPECT_TRUE(runFramesUntil(*inst, [&] { return inst->displayName("Page").value_or("") == "Page 1 / 55"; }));
    inst->destroy();
}
