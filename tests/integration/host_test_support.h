// Shared by the integration tests: the built plugin loaded once per process through the
// headless host library, one offscreen GL 4.1 core context, fixture paths, frame helpers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../src/shell/diagnostics.h"
#include "../../tools/make_fixtures_pdf.h"
#include "../test_files.h"
#include "../test_processes.h"
#include "ffgl_host.h"
#include "gl_context.h"

namespace qhost::testing {

inline std::string pluginPath() { return QUIRRA_PLUGIN_PATH; }

// Files made by the tests, in one scratch folder per process.
inline const quirra::testfiles::ScratchFolder& scratch() {
    static const quirra::testfiles::ScratchFolder folder;
    return folder;
}

// A deck of `pages` 16:9 pages from our own PDF writer, each a colour with its number.
inline std::string deck(int pages) {
    const std::string path = scratch().file("deck-" + std::to_string(pages) + ".pdf");
    if (!std::filesystem::exists(path)) {
        EXPECT_TRUE(quirra::fixtures::writePdf(path, quirra::fixtures::makeDeck(pages, 960, 540)));
    }
    return path;
}

// deck(3) encrypted with AES-256 (qpdf); an empty user password makes an owner-only file.
inline std::string encryptedDeck(const std::string& user, const std::string& owner) {
    const std::string path = scratch().file("deck-3-" + user + "-" + owner + ".pdf");
    if (!std::filesystem::exists(path)) {
        EXPECT_TRUE(quirra::testfiles::encrypt(deck(3), path, user, owner)) << "qpdf is needed";
    }
    return path;
}

// Files the engine refuses, made here: "empty" (0 bytes), "text" (not a PDF) and "no-pages"
// (a valid PDF with an empty page tree).
inline std::string badPdf(const std::string& kind) {
    const std::string path = scratch().file(kind + ".pdf");
    if (std::filesystem::exists(path)) return path;
    std::string bytes;
    if (kind == "text") bytes = "Minutes of the meeting\nNothing to report.\n";
    else if (kind == "no-pages") bytes = quirra::fixtures::makePdf(quirra::fixtures::FixtureDoc{});
    else if (kind != "empty") ADD_FAILURE() << "no bad PDF of kind " << kind;
    EXPECT_TRUE(quirra::fixtures::writeBytes(path, bytes)) << path;
    return path;
}

// A page slow to draw (quirra::fixtures::makeSlowPagePdf), written once.
inline std::string slowPagePdf(int layers) {
    const std::string path = scratch().file("slow-" + std::to_string(layers) + ".pdf");
    if (std::filesystem::exists(path)) return path;
    EXPECT_TRUE(quirra::fixtures::writeBytes(path, quirra::fixtures::makeSlowPagePdf(layers)));
    return path;
}

// Mesa is held to 4.1 like a strict driver (ctest sets these too; this covers direct runs).
inline void holdMesaTo41() {
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
}

// The plugin, loaded and initialised (code 34) on first use; it stays loaded for the process
// (deliberately never unloaded, so nothing runs at exit).
inline PluginLibrary& plugin() {
    static PluginLibrary* lib = [] {
        holdMesaTo41();
        std::string error;
        auto loaded = PluginLibrary::load(pluginPath(), &error);
        if (!loaded) {
            ADD_FAILURE() << "cannot load " << pluginPath() << ": " << error;
            std::abort();
        }
        loaded->initialise();
        return loaded.release();
    }();
    return *lib;
}

// One GL context for the process, current on the main thread; the host FBO is 256 x 256
// unless a test resizes it.
inline GlContext& gl() {
    static GlContext* ctx = [] {
        holdMesaTo41();
        std::string error;
        auto made = GlContext::create(256, 256, &error);
        if (!made) {
            ADD_FAILURE() << "no GL context: " << error;
            std::abort();
        }
        return made.release();
    }();
    ctx->makeCurrent();
    return *ctx;
}

// What the plugin library holds now, through the QuirraCounters entry point that builds made
// for testing export.
inline QuirraCountersRecord pluginCounters() {
    static const QuirraCountersFn counters = [] {
        plugin();
        void* module = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        return module ? reinterpret_cast<QuirraCountersFn>(dlsym(module, "QuirraCounters")) : nullptr;
    }();
    QuirraCountersRecord r{};
    r.size = sizeof r;
    EXPECT_TRUE(counters && counters(&r) == 0) << "the plugin answers no QuirraCounters";
    return r;
}

// Every render the instances asked for is done, delivered and uploaded: no request waits, no
// result or detail pixels are left to take, and the worker runs nothing. After a frame, the
// pages that frame drew came from everything they asked for (a page shown: its detail).
inline bool pluginAtRest() {
    const QuirraCountersRecord r = pluginCounters();
    return r.requests == 0 && r.results == 0 && r.heldDetailBytes == 0 && !r.workerBusy;
}

inline std::unique_ptr<Instance> makeInstance(int width = 256, int height = 256) {
    GlContext& ctx = gl();
    if (ctx.width() != width || ctx.height() != height) ctx.resize(width, height);
    std::string error;
    auto inst = Instance::create(plugin(), width, height, &error);
    EXPECT_TRUE(inst) << error;
    return inst;
}

// Runs frames (about 60 per second) until pred() holds or `seconds` pass. True when it held.
template <typename Pred>
bool runFramesUntil(Instance& inst, Pred pred, double seconds = 15.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        inst.processFrame(gl());
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return pred();
}

inline void runFrames(Instance& inst, int count) {
    for (int i = 0; i < count; ++i) {
        inst.processFrame(gl());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}


// Every document an instance opens from here on takes the given time to open: the render helper
// of the test build, started after this (a helper starts with an instance's first file), waits
// that long before each open, as a file on a slow share would. For tests of what an instance
// shows while it waits. Construct it before the instance's first file is chosen.
class SlowOpens {
public:
    explicit SlowOpens(int milliseconds) {
        const std::string fault = "slow:open:" + std::to_string(milliseconds);
        ::setenv("QUIRRA_RENDER_FAULT", fault.c_str(), 1);
        quirra::testfiles::endRenderHelpers();  // those of earlier tests in this process, started without it
    }
    ~SlowOpens() {
        ::unsetenv("QUIRRA_RENDER_FAULT");
        quirra::testfiles::endRenderHelpers();
    }
    SlowOpens(const SlowOpens&) = delete;
    SlowOpens& operator=(const SlowOpens&) = delete;
};

}  // namespace qhost::testing
