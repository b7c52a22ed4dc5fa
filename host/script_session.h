// The running side of session scripts (see script.h), inside the host library: one GL context,
// any number of named instances each drawing into its own framebuffer, frame checks, and the
// files the script changes while it plays. The verbs are a table of member functions
// (script_verbs.cpp); instances, frames and checks are in script_gl.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ffgl_host.h"
#include "gl_context.h"
#include "png_writer.h"
#include "script.h"
#include "script_files.h"

namespace qhost::script {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kDefaultInstance = "default";  // the one create makes
inline constexpr long kBadPngs = 100;  // frames pngs DIR bad writes per instance

std::string join(const std::vector<std::string>& words, size_t from, size_t to);
bool parseDouble(const std::string& s, double* out);
std::string quote(const std::string& s);

// An instance's own framebuffer: one RGBA8 colour texture. Made and deleted with the session's
// context current.
class Target {
public:
    Target() = default;
    ~Target() { release(); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    bool make(int width, int height, std::string* error);  // (re)allocates, cleared
    void release();
    uint32_t fbo() const { return fbo_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    uint32_t fbo_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
};

// Frames of one instance counted since check on.
struct FrameChecks {
    static constexpr int kKinds = kFrameKinds;  // FrameKind values
    static constexpr size_t kFirst = 5;   // frame numbers kept per kind
    long checked = 0;
    long counts[kKinds] = {};
    std::vector<long> first[kKinds];      // the first frames of each kind
    void count(FrameKind kind, long frame);
};

struct Slot {
    std::string name;
    std::unique_ptr<Instance> instance;  // null once destroyed
    Target target;                       // kept after destroy: png still shows the last frame
    long frames = 0;                     // frames this instance drew
    bool haveFrame = false;
    FrameChecks checks;
    long badPngs = 0;                    // frames written by pngs DIR bad
    bool live() const { return instance && instance->alive(); }
};

// Paces frames at fps like a host at its display rate: a frame done after its tick is late
// and the next one waits for the following tick (no burst to catch up).
class Pacer {
public:
    Pacer(double fps, bool realTime);
    void afterFrame();  // sleeps until the next tick (real time only)
    long late() const { return late_; }
    double seconds() const { return std::chrono::duration<double>(Clock::now() - begin_).count(); }

private:
    Clock::time_point begin_;
    Clock::duration period_;
    bool realTime_;
    long ticks_ = 0, late_ = 0;
};

class Session {
public:
    Session(PluginLibrary& lib, const SessionOptions& options);
    ~Session();
    int run(const std::vector<ScriptCommand>& commands);

private:
    using Verb = bool (Session::*)(const ScriptCommand&);
    static Verb verbFor(const std::string& verb);

    // Output.
    template <typename... A>
    void say(const char* fmt, A... args) {
        std::fprintf(opt_.out, fmt, args...);
        std::fputc('\n', opt_.out);
        std::fflush(opt_.out);
    }
    bool fail(const std::string& what);
    std::string who() const;  // "NAME: " for a named current instance, "" for the default

    // Instances and frames (script_gl.cpp).
    bool ensureContext();
    bool needInstance();
    Instance& current() { return *cur_->instance; }
    Slot* findSlot(const std::string& name);
    bool makeInstance(const std::string& name);
    bool resizeAll();
    double elapsed() const;
    long liveCount() const;
    long drawFrame();  // every live instance once; the number of failed code 17s
    bool runFrames(long count, double seconds, const std::string& what);
    void checkFrame(Slot& slot);
    void writeCheckedPng(const Slot& slot);
    std::vector<uint8_t> currentPixels();
    void reportFileChanges();
    void finishFileChanges();
    bool matchName(const ScriptCommand& c, size_t from, size_t minRest, std::string* name,
                   size_t* rest);

    // Verbs (script_verbs.cpp).
    bool doSize(const ScriptCommand& c);
    bool doFps(const ScriptCommand& c);
    bool doCreate(const ScriptCommand& c);
    bool doInstance(const ScriptCommand& c);
    bool doDestroy(const ScriptCommand& c);
    bool doSet(const ScriptCommand& c);
    bool doEvent(const ScriptCommand& c);
    bool doBeat(const ScriptCommand& c);
    bool doTempo(const ScriptCommand& c);
    bool doFrames(const ScriptCommand& c);
    bool doRun(const ScriptCommand& c);
    bool doSleep(const ScriptCommand& c);
    bool doUntil(const ScriptCommand& c);
    bool untilFrame(const ScriptCommand& c);
    bool doPrint(const ScriptCommand& c) { return printOrExpect(c, false); }
    bool doExpect(const ScriptCommand& c) { return printOrExpect(c, true); }
    bool printOrExpect(const ScriptCommand& c, bool expect);
    bool printChecks();
    bool expectChecks(const ScriptCommand& c);
    bool doCheck(const ScriptCommand& c);
    bool doPngs(const ScriptCommand& c);
    bool doCapture(const ScriptCommand& c);
    bool doPng(const ScriptCommand& c);
    bool doSheet(const ScriptCommand& c);
    bool doWrite(const ScriptCommand& c);
    bool doStall(const ScriptCommand& c);
    bool doRename(const ScriptCommand& c);
    bool doWait(const ScriptCommand& c);
    bool doCopy(const ScriptCommand& c);
    bool doTruncate(const ScriptCommand& c);
    bool doRemove(const ScriptCommand& c);
    bool doMkdir(const ScriptCommand& c);

    PluginLibrary& lib_;
    SessionOptions opt_;
    int width_, height_;
    double fps_;
    std::unique_ptr<GlContext> ctx_;
    std::vector<std::unique_ptr<Slot>> slots_;  // in order of creation; deleted before ctx_
    Slot* cur_ = nullptr;
    bool takesTime_ = false;
    double tempoBpm_ = 0, tempoPhase0_ = 0, tempoStart_ = 0;
    Clock::time_point start_{};
    long frameCount_ = 0;
    std::vector<Image> captures_;
    bool checking_ = false;
    std::string checkLabel_;
    std::string pngsDir_;          // resolved; empty: off
    bool pngsBadOnly_ = false;     // only frames counted as a kind
    std::vector<uint8_t> pixels_;  // read-back buffer of the checks, reused
    FileChanges files_;
    int line_ = 0;
    int failures_ = 0;
    bool stop_ = false;
};

}  // namespace qhost::script
