// Running session scripts (see script.h): instances, frames and frame checks. The verbs are in
// script_verbs.cpp.
#include <cmath>
#include <cstring>
#include <thread>

#include <glad/gl.h>

#include "script_session.h"

namespace qhost {
namespace script {

// The range is half-open and clipped to the list: join({"a", "b", "c"}, 1, 9) gives "b c", and a
// start at or past the end gives an empty string.
std::string join(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (i > from) s += " ";
        s += words[i];
    }
    return s;
}

// Succeeds only when strtod consumes the whole string and the result is finite, so "1.5x", "inf"
// and an overflowing "1e999" fail. *out is left alone on failure.
bool parseDouble(const std::string& s, double* out) {
    // strtod would stop at the terminator of an empty string and return 0, which the test below
    // would accept as a number.
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Builds the new texture and framebuffer, then puts back the caller's bindings whether or not the
// result is complete. On failure the target is left empty, the old one being gone already.
bool Target::make(int width, int height, std::string* error) {
    // Comes before the bindings are read: deleting a bound object resets its binding to 0, so the
    // values saved below cannot name what was just deleted.
    release();
    GLint oldTex = 0, oldDraw = 0, oldRead = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTex);
    // Draw and read bindings are saved separately because GL_FRAMEBUFFER below sets both, and they
    // may differ.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &oldDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &oldRead);
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The texture has level 0 only.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Stored before the status is looked at, so that release() in the failure branch deletes the
    // new objects.
    texture_ = tex;
    fbo_ = fbo;
    width_ = width;
    height_ = height;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(oldTex));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(oldDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(oldRead));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "framebuffer %d x %d incomplete (0x%04X)", width, height, status);
        if (error) *error = buf;
        release();
        return false;
    }
    // Storage allocated from a null pointer has undefined contents until it is cleared.
    GlContext::clearFramebuffer(fbo_, 0, 0, 0, 0);
    return true;
}

// The zero tests mean a target that was never made, or is released twice, makes no GL call.
void Target::release() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (texture_) glDeleteTextures(1, &texture_);
    fbo_ = texture_ = 0;
    width_ = height_ = 0;
}

// Content frames raise only the total, so their own counter stays 0. Every other kind is counted,
// and its first kFirst (5) frame numbers are kept.
void FrameChecks::count(FrameKind kind, long frame) {
    ++checked;
    if (kind == FrameKind::Content) return;
    const int k = static_cast<int>(kind);
    ++counts[k];
    if (first[k].size() < kFirst) first[k].push_back(frame);
}

Pacer::Pacer(double fps, bool realTime)
    : begin_(Clock::now()),
      period_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / (fps > 0 ? fps : 60)))),
      realTime_(realTime) {
    // afterFrame divides by the period, so one that rounds down to zero clock ticks becomes 1.
    if (period_.count() <= 0) period_ = Clock::duration(1);
}

// Ticks lie at whole multiples of the period from begin_, so sleep errors do not add up. With a 10
// ms period, a first frame done at 35 ms has missed tick 1: it counts as one late frame, ticks_
// becomes 35 / 10 + 1 = 4, and the sleep ends at 40 ms.
void Pacer::afterFrame() {
    if (!realTime_) return;
    ++ticks_;
    const auto now = Clock::now();
    if (now > begin_ + period_ * ticks_) {
        ++late_;
        ticks_ = (now - begin_) / period_ + 1;
    }
    std::this_thread::sleep_until(begin_ + period_ * ticks_);
}

Session::Session(PluginLibrary& lib, const SessionOptions& options)
    : lib_(lib), opt_(options), width_(options.width), height_(options.height), fps_(options.fps) {}

// Writes are finished and reported first, then each live instance is destroyed while the GL
// context still exists. cur_ is moved along because who() takes its name from it.
Session::~Session() {
    finishFileChanges();
    for (auto& slot : slots_) {
        if (!slot->live()) continue;
        cur_ = slot.get();
        say("%sdestroy (end of script): %s", who().c_str(),
            slot->instance->destroy().succeeded() ? "ok" : "FAILED");
        slot->instance.reset();
    }
    slots_.clear();  // their framebuffers, with the context still there
}

// Returns the number of failures. A failed command does not end the script unless it also set
// stop_, as makeInstance does.
int Session::run(const std::vector<ScriptCommand>& commands) {
    start_ = Clock::now();
    for (const auto& c : commands) {
        // fail() prints this line number, so it is set before anything can report.
        line_ = c.line;
        reportFileChanges();
        const Verb verb = verbFor(c.verb);
        // An unknown verb goes through fail(), which returns false, so both arms of the condition
        // end in the same failure count.
        if (!verb ? !fail("unknown command " + quote(c.verb)) : !(this->*verb)(c)) {
            ++failures_;
            if (stop_) break;
        }
    }
    // Comes before the return so that writes failing this late are still in the count.
    finishFileChanges();
    return failures_;
}

// Returns false so that a caller can report and leave in one statement. It does not count the
// failure: run() does that for a command's result, and code whose error is not a command's result
// raises failures_ itself.
bool Session::fail(const std::string& what) {
    std::fprintf(opt_.out, "error: line %d: %s\n", line_, what.c_str());
    std::fflush(opt_.out);
    return false;
}

std::string Session::who() const {
    return cur_ && cur_->name != kDefaultInstance ? cur_->name + ": " : std::string();
}

// cur_ can point to a slot whose instance was destroyed, hence the live() test. The error is
// printed here, so callers just return false.
bool Session::needInstance() {
    if (!cur_ || !cur_->live()) return fail("no instance (use create first)");
    return true;
}

// The context is made on first need and then kept, so commands before the first create run without
// one.
bool Session::ensureContext() {
    if (ctx_) return true;
    // Every instance draws into a framebuffer of its own; the context's is not used.
    std::string error;
    ctx_ = GlContext::create(16, 16, &error);
    if (!ctx_) return fail("no OpenGL context: " + error);
    say("gl: %s (%s)", ctx_->versionString().c_str(), ctx_->rendererString().c_str());
    return true;
}

// Finds destroyed slots too. The returned pointer survives later additions, since slots_ holds
// pointers to the slots.
Slot* Session::findSlot(const std::string& name) {
    for (auto& slot : slots_)
        if (slot->name == name) return slot.get();
    return nullptr;
}

// Makes the instance `name` (a slot of that name is reused) and makes it current. A failure
// stops the script, as a failed create always has.
bool Session::makeInstance(const std::string& name) {
    if (!ensureContext()) {
        stop_ = true;
        return false;
    }
    // A reused slot keeps its frame number, check counts and badPngs; only the target, haveFrame
    // and the instance are replaced below.
    Slot* slot = findSlot(name);
    if (!slot) {
        slots_.push_back(std::make_unique<Slot>());
        slot = slots_.back().get();
        slot->name = name;
    }
    cur_ = slot;
    std::string error;
    if (!slot->target.make(width_, height_, &error)) {
        stop_ = true;
        return fail("create: " + error);
    }
    // The framebuffer was just replaced and cleared, so png must refuse until a frame is drawn.
    slot->haveFrame = false;
    slot->instance = Instance::create(lib_, width_, height_, &error);
    if (!slot->instance) {
        stop_ = true;
        return fail("create: " + error);
    }
    // Asked once here and remembered for the session; drawFrame sends time only when the answer
    // was 1.
    takesTime_ = lib_.getPluginCaps(abi::kCapSetTime).status() == 1;
    say("%screate %d x %d: ok, %zu parameters", who().c_str(), width_, height_,
        slot->instance->params().size());
    return true;
}

// The session size changed: every live instance gets a framebuffer of the new size and code 23.
bool Session::resizeAll() {
    // A failure does not end the loop: each live instance gets both steps and its own error line,
    // while the single false result counts as one failure in run().
    bool ok = true;
    // cur_ is borrowed so that who() names the instance being resized, then put back.
    Slot* const was = cur_;
    for (auto& slot : slots_) {
        if (!slot->live()) continue;
        cur_ = slot.get();
        std::string error;
        const bool made = slot->target.make(width_, height_, &error);
        const bool resized = slot->instance->resize(width_, height_).succeeded();
        say("%ssize %d x %d: resize (code 23) %s", who().c_str(), width_, height_,
            resized ? "ok" : "FAILED");
        if (!made) ok = fail("size: " + error);
        if (!resized) ok = fail("code 23 failed");
    }
    cur_ = was;
    return ok;
}

double Session::elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

long Session::liveCount() const {
    long n = 0;
    for (const auto& slot : slots_) n += slot->live() ? 1 : 0;
    return n;
}

// One output frame: each live instance in turn gets its beat (when a tempo runs) and time (when
// it takes it), then code 17 into its own cleared framebuffer with the viewport covering it.
long Session::drawFrame() {
    double phase = 0;
    if (tempoBpm_ > 0) {
        // Bars of four beats: at 120 bpm from phase 0.25, 3 s later gives 0.25 + 3 * 120 / 60 / 4
        // = 1.75, so phase 0.75. It is worked out once, so all instances get the same beat.
        phase = std::fmod(tempoPhase0_ + (elapsed() - tempoStart_) * tempoBpm_ / 60.0 / 4.0, 1.0);
        // fmod keeps the sign of its first argument, so a start phase of -0.25 comes out as 0.75.
        if (phase < 0) phase += 1.0;
    }
    const double time = elapsed();
    long failed = 0;
    for (auto& slot : slots_) {
        if (!slot->live()) continue;
        Instance& inst = *slot->instance;
        if (tempoBpm_ > 0) inst.sendBeat(static_cast<float>(tempoBpm_), static_cast<float>(phase));
        GlContext::clearFramebuffer(slot->target.fbo(), 0, 0, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, slot->target.fbo());
        glViewport(0, 0, slot->target.width(), slot->target.height());
        if (takesTime_) inst.setTime(time);
        // A failed call still counts as a drawn frame for the slot; only the returned total tells
        // the difference.
        if (!inst.processFrameRaw(slot->target.fbo()).succeeded()) ++failed;
        ++slot->frames;
        slot->haveFrame = true;
    }
    // A presenting host finishes each frame before the next one; without this, frames pile
    // up in the driver until a read-back.
    glFinish();
    ++frameCount_;
    if (checking_)
        for (auto& slot : slots_)
            if (slot->live()) checkFrame(*slot);
    // Runs after frameCount_ went up, so a finished write is reported with the number of the frame
    // just drawn.
    reportFileChanges();
    return failed;
}

// Frames paced at fps until `count` frames (count >= 0) or `seconds` of wall time passed.
bool Session::runFrames(long count, double seconds, const std::string& what) {
    if (!needInstance()) return false;
    Pacer pacer(fps_, opt_.realTime);
    long done = 0, failed = 0;
    // A negative count selects the time mode. Time is tested only before a frame, so the last one
    // may end past the limit, and 0 seconds draws nothing.
    while (count >= 0 ? done < count : pacer.seconds() < seconds) {
        failed += drawFrame();
        ++done;
        pacer.afterFrame();
    }
    const std::string late = pacer.late() ? ", " + std::to_string(pacer.late()) + " late" : "";
    say("%s: %ld frames in %.2f s (%ld failed%s), frame %ld", what.c_str(), done, pacer.seconds(),
        failed, late.c_str(), frameCount_);
    // Failures are counted per instance: two instances failing on 10 frames give 20.
    if (failed) return fail("code 17 failed " + std::to_string(failed) + " times");
    return true;
}

// Leaves the frame in pixels_, which writeCheckedPng reads, so the read-back has to come first.
void Session::checkFrame(Slot& slot) {
    const Target& t = slot.target;
    ctx_->readPixelsBottomUp(t.fbo(), t.width(), t.height(), &pixels_);
    const FrameKind kind = classifyFrame(pixels_.data(), t.width(), t.height(), true);
    slot.checks.count(kind, slot.frames);
    if (pngsDir_.empty()) return;
    // Without pngsBadOnly_ the test ends early and badPngs does not move. With it, values 0 to 99
    // pass, giving at most kBadPngs files per instance.
    if (!pngsBadOnly_ || (kind != FrameKind::Content && slot.badPngs++ < kBadPngs)) writeCheckedPng(slot);
}

void Session::writeCheckedPng(const Slot& slot) {
    const int w = slot.target.width(), h = slot.target.height();
    const size_t row = static_cast<size_t>(w) * 4;
    std::vector<uint8_t> top(pixels_.size());
    // pixels_ has its bottom row first and the PNG its top row, so for h = 4 output row 0 is taken
    // from row 3.
    for (int y = 0; y < h; ++y)
        std::memcpy(top.data() + row * static_cast<size_t>(y),
                    pixels_.data() + row * static_cast<size_t>(h - 1 - y), row);
    char name[64];
    std::snprintf(name, sizeof name, "-%05ld.png", slot.frames);
    const std::string path = pngsDir_ + "/" + slot.name + name;
    std::string error;
    if (!writePng(path, w, h, top.data(), &error)) {
        // Drawing goes on, so the failure is counted here. Clearing the folder turns the writing
        // off, which gives one error instead of one per frame.
        fail("pngs: " + error + " (writing checked frames stops)");
        ++failures_;
        pngsDir_.clear();
    }
}

// The current instance's frame, rows from the top.
std::vector<uint8_t> Session::currentPixels() {
    return ctx_->readPixels(cur_->target.fbo(), cur_->target.width(), cur_->target.height());
}

void Session::reportFileChanges() {
    for (const auto& f : files_.takeFinished()) {
        if (f.ok) {
            say("%s: done, %s (frame %ld)", f.label.c_str(), f.message.c_str(), frameCount_);
            continue;
        }
        // A write's id is the script line that started it. line_ is swapped for the report so that
        // the error names that line and not the one running now.
        const int line = line_;
        line_ = f.id;
        fail(f.label + ": " + f.message);
        line_ = line;
        // The command that started the write has already returned true, so its later failure is
        // counted here.
        ++failures_;
    }
}

void Session::finishFileChanges() {
    if (files_.running())
        say("end of script: finishing %zu background write%s", files_.running(),
            files_.running() == 1 ? "" : "s");
    files_.finishAll();
    reportFileChanges();
}

// The parameter name starting at args[from]: a quoted word, or the longest run of words that
// names a parameter and leaves at least minRest words. *rest is the index after the name.
bool Session::matchName(const ScriptCommand& c, size_t from, size_t minRest, std::string* name,
                        size_t* rest) {
    if (from >= c.args.size()) return fail("missing parameter name");
    // A quoted name, or any name without a live instance, is taken as it is and not looked up, so
    // callers must still check that the parameter exists.
    if (c.quoted[from] || !cur_ || !cur_->live()) {
        *name = c.args[from];
        *rest = from + 1;
        return true;
    }
    // With this test passed, the subtraction below cannot wrap and the loop tries at least one
    // candidate.
    if (c.args.size() < from + 1 + minRest) return fail("missing arguments");
    // Longest first: for the words Blend Mode 2 with minRest 1 it tries "Blend Mode", then
    // "Blend". Quoting the name keeps a value word from being read as part of it.
    for (size_t end = c.args.size() - minRest; end > from; --end) {
        const std::string candidate = join(c.args, from, end);
        if (current().indexOf(candidate) >= 0) {
            *name = candidate;
            *rest = end;
            return true;
        }
    }
    return fail("no parameter named " + quote(join(c.args, from, c.args.size() - minRest)));
}

}  // namespace script

// Returns the failure count, 0 when nothing failed. Instances still live are destroyed as the
// session goes out of scope, after the count is taken.
int runScript(PluginLibrary& lib, const std::vector<ScriptCommand>& commands,
              const SessionOptions& options) {
    script::Session session(lib, options);
    return session.run(commands);
}

}  // namespace qhost
