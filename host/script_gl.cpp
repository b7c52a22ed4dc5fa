// Running session scripts (see script.h): one GL context, one instance at a time.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include <glad/gl.h>

#include "ffgl_host.h"
#include "gl_context.h"
#include "png_writer.h"
#include "script.h"

namespace qhost {
namespace {

using Clock = std::chrono::steady_clock;

// Joins the half-open range from..to; an empty range gives an empty string. Since the words are
// already split, several unquoted spaces in the script come back as one.
std::string join(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (i > from) s += " ";
        s += words[i];
    }
    return s;
}

// The whole word must be a finite number, so "12px", "inf" and an empty word fail. A failure
// leaves *out alone, so callers keep their defaults.
bool parseDouble(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Adds the escapes that splitScriptLine removes, so a printed name can be pasted back into a
// script.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Holds what lasts from one command to the next. The context outlives the instance, so destroy
// followed by create reuses it, and sizes, rate, tempo and captures carry over as well.
class Session {
public:
    Session(PluginLibrary& lib, const SessionOptions& options)
        : lib_(lib), opt_(options), width_(options.width), height_(options.height), fps_(options.fps) {}

    // Covers scripts that end, or stop, without a destroy. It runs after run has returned its
    // count, so a failure here is printed but not added to it.
    ~Session() {
        if (instance_) {
            say("destroy (end of script): %s", instance_->destroy().succeeded() ? "ok" : "FAILED");
            instance_.reset();
        }
    }

    // A failed command is counted and the script goes on, unless create set stop_. The session
    // clock starts here, and both frame times and tempo are measured from it.
    int run(const std::vector<ScriptCommand>& commands) {
        start_ = Clock::now();
        for (const auto& c : commands) {
            line_ = c.line;
            if (!execute(c)) {
                ++failures_;
                if (stop_) break;
            }
        }
        return failures_;
    }

private:
    // Arguments go straight to fprintf, so strings must be passed as c_str(). Each line is flushed
    // at once so that progress shows during long runs.
    template <typename... A>
    void say(const char* fmt, A... args) {
        std::fprintf(opt_.out, fmt, args...);
        std::fputc('\n', opt_.out);
        std::fflush(opt_.out);
    }
    // Returns false so that callers can write "return fail(...)". Counting is left to run, so a
    // command that prints several errors still counts once.
    bool fail(const std::string& what) {
        std::fprintf(opt_.out, "error: line %d: %s\n", line_, what.c_str());
        std::fflush(opt_.out);
        return false;
    }
    bool needInstance() {
        if (!instance_) return fail("no instance (use create first)");
        return true;
    }

    // The parameter name starting at args[from]: a quoted word, or the longest run of words that
    // names a parameter and leaves at least minRest words. *rest is the index after the name.
    bool matchName(const ScriptCommand& c, size_t from, size_t minRest, std::string* name,
                   size_t* rest) {
        if (from >= c.args.size()) return fail("missing parameter name");
        // A quoted name is taken on trust here and not looked up, as is the first word when there
        // is no instance; the caller has to handle a name that does not exist.
        if (c.quoted[from] || !instance_) {
            *name = c.args[from];
            *rest = from + 1;
            return true;
        }
        // Guarantees one word for the name besides the reserved ones, which also keeps the
        // unsigned subtraction below from wrapping.
        if (c.args.size() < from + 1 + minRest) return fail("missing arguments");
        // Tries the longest run first. For "set Next Page 2" one word is reserved, so "Next Page"
        // is tried before "Next", and the value is what follows the match.
        for (size_t end = c.args.size() - minRest; end > from; --end) {
            const std::string candidate = join(c.args, from, end);
            if (instance_->indexOf(candidate) >= 0) {
                *name = candidate;
                *rest = end;
                return true;
            }
        }
        return fail("no parameter named " + quote(join(c.args, from, c.args.size() - minRest)));
    }

    // The size command without an instance merely stores numbers, so a context left from an
    // earlier instance is brought to the current size here.
    bool ensureContext() {
        if (ctx_) {
            if (ctx_->width() != width_ || ctx_->height() != height_) ctx_->resize(width_, height_);
            return true;
        }
        std::string error;
        ctx_ = GlContext::create(width_, height_, &error);
        if (!ctx_) return fail("no OpenGL context: " + error);
        say("gl: %s (%s)", ctx_->versionString().c_str(), ctx_->rendererString().c_str());
        return true;
    }

    double elapsed() const {
        return std::chrono::duration<double>(Clock::now() - start_).count();
    }

    // One frame: beat (when a tempo runs), time (when the plugin takes it), code 17.
    bool frame() {
        // The phase comes from the clock and not from a frame count, so slow frames do not make
        // the tempo drift.
        if (tempoBpm_ > 0) {
            const double t = elapsed() - tempoStart_;
            // Seconds times BPM / 60 are beats, and four beats make a bar: 3 s at 120 BPM is 6
            // beats or 1.5 bars, so phase 0.5 when starting from 0.
            double phase = std::fmod(tempoPhase0_ + t * tempoBpm_ / 60.0 / 4.0, 1.0);
            // fmod keeps the sign of its input, so a negative starting phase has to be lifted into
            // 0..1.
            if (phase < 0) phase += 1.0;
            instance_->sendBeat(static_cast<float>(tempoBpm_), static_cast<float>(phase));
        }
        FrameOptions fo;
        fo.sendTime = takesTime_;
        // Wall time since the script began, so time spent in sleep counts too.
        fo.time = elapsed();
        const Result r = instance_->processFrame(*ctx_, fo);
        // A presenting host finishes each frame before the next one; without this, frames pile
        // up in the driver until a read-back.
        glFinish();
        // Failed frames are counted as well, and also make png available.
        ++frameCount_;
        haveFrame_ = true;
        return r.succeeded();
    }

    // Frames paced at fps until `count` frames (count >= 0) or `seconds` of wall time passed.
    bool runFrames(long count, double seconds, const char* what) {
        if (!needInstance()) return false;
        const auto begin = Clock::now();
        // The rate in the session options is not checked like that of the fps command, so zero or
        // less falls back to 60 here.
        const auto period = std::chrono::duration<double>(1.0 / (fps_ > 0 ? fps_ : 60));
        long done = 0, failed = 0;
        // Both limits are tested before drawing, so a count or a duration of 0 draws nothing. A
        // negative count selects the time limit.
        while (true) {
            if (count >= 0 && done >= count) break;
            if (count < 0 && std::chrono::duration<double>(Clock::now() - begin).count() >= seconds) break;
            if (!frame()) ++failed;
            ++done;
            if (opt_.realTime) {
                // Each due time is measured from the start, so small delays do not add up: at 60
                // fps frame 60 is due after 1 s. When late, the sleep returns at once and the loop
                // catches up.
                const auto due = begin + std::chrono::duration_cast<Clock::duration>(period * done);
                std::this_thread::sleep_until(due);
            }
        }
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        say("%s: %ld frames in %.2f s (%ld failed), frame %ld", what, done, took, failed, frameCount_);
        // However many frames failed, the command counts as one failure.
        if (failed) return fail("code 17 failed " + std::to_string(failed) + " times");
        return true;
    }

    bool execute(const ScriptCommand& c) {
        const std::string& v = c.verb;
        if (v == "size") {
            double w = 0, h = 0;
            // The range is tested as a double, before the conversion to int, which would be
            // undefined for values that do not fit.
            if (!parseDouble(c.args[0], &w) || !parseDouble(c.args[1], &h) || w < 1 || h < 1 ||
                w > 16384 || h > 16384)
                return fail("size W H with positive whole numbers");
            width_ = static_cast<int>(w);
            height_ = static_cast<int>(h);
            // The context is resized before the plugin is told, so the new size is in place when
            // it gets the call. Without an instance the numbers wait for create.
            if (instance_) {
                ctx_->resize(width_, height_);
                const bool ok = instance_->resize(width_, height_).succeeded();
                say("size %d x %d: resize (code 23) %s", width_, height_, ok ? "ok" : "FAILED");
                return ok || fail("code 23 failed");
            }
            say("size %d x %d", width_, height_);
            return true;
        }
        if (v == "fps") {
            double f = 0;
            if (!parseDouble(c.args[0], &f) || f <= 0 || f > 1000) return fail("fps F, 0 < F <= 1000");
            fps_ = f;
            say("fps %g", fps_);
            return true;
        }
        if (v == "create") {
            if (instance_) return fail("an instance exists already (destroy it first)");
            if (!ensureContext()) {
                // Nearly all later commands need an instance, so the run ends here instead of
                // repeating the same error for each.
                stop_ = true;
                return false;
            }
            std::string error;
            instance_ = Instance::create(lib_, width_, height_, &error);
            if (!instance_) {
                stop_ = true;
                return fail("create: " + error);
            }
            // Asked once per create and remembered, so frame does not have to query the plugin
            // each time.
            takesTime_ = lib_.getPluginCaps(abi::kCapSetTime).status() == 1;
            say("create %d x %d: ok, %zu parameters", width_, height_, instance_->params().size());
            return true;
        }
        if (v == "destroy") {
            if (!needInstance()) return false;
            // The result is read before the object is released; the instance is gone even when the
            // plugin reports failure, so a new create is allowed.
            const bool ok = instance_->destroy().succeeded();
            instance_.reset();
            say("destroy: %s", ok ? "ok" : "FAILED");
            return ok || fail("code 19 failed");
        }
        if (v == "set") {
            if (!needInstance()) return false;
            std::string name;
            size_t rest = 0;
            // Reserves one word for the value, so a parameter name cannot swallow the whole line.
            if (!matchName(c, 0, 1, &name, &rest)) return false;
            std::string value = join(c.args, rest, c.args.size());
            const ParamInfo* p = instance_->param(name);
            // Needed for quoted names, which matchName passes through without a lookup.
            if (!p) return fail("no parameter named " + quote(name));
            // Only file parameters are paths; any other text must reach the plugin unchanged.
            if (p->type == abi::kTypeFile) value = resolvePath(opt_.root, value);
            std::string error;
            if (!instance_->setValue(name, value, &error)) return fail("set " + quote(name) + ": " + error);
            say("set %s = %s", quote(p->name).c_str(), p->isText ? quote(value).c_str() : value.c_str());
            return true;
        }
        if (v == "event") {
            if (!needInstance()) return false;
            std::string name;
            size_t rest = 0;
            if (!matchName(c, 0, 0, &name, &rest)) return false;
            // Words can be left over after a quoted name, or when just the first part of the line
            // names a parameter.
            if (rest != c.args.size()) return fail("event NAME takes nothing after the name");
            if (!instance_->fireEvent(name)) return fail("event " + quote(name) + " failed");
            say("event %s", quote(name).c_str());
            return true;
        }
        if (v == "beat") {
            if (!needInstance()) return false;
            double bpm = 0, phase = 0;
            if (!parseDouble(c.args[0], &bpm) || !parseDouble(c.args[1], &phase))
                return fail("beat BPM PHASE with numbers");
            const bool ok = instance_->sendBeat(static_cast<float>(bpm), static_cast<float>(phase)).succeeded();
            say("beat %g bpm, bar phase %g: %s", bpm, phase, ok ? "ok" : "FAILED");
            return ok || fail("code 38 failed");
        }
        if (v == "tempo") {
            double bpm = 0, phase = 0;
            if (!parseDouble(c.args[0], &bpm) || bpm < 0 ||
                (c.args.size() > 1 && !parseDouble(c.args[1], &phase)))
                return fail("tempo BPM [PHASE] with numbers");
            // Needs no instance, so it may come before create. Each tempo command restarts the bar
            // from its phase, and 0 fails the test in frame and so ends the beats.
            tempoBpm_ = bpm;
            tempoPhase0_ = phase;
            tempoStart_ = elapsed();
            if (bpm > 0)
                say("tempo %g bpm from bar phase %g (code 38 every frame)", bpm, phase);
            else
                say("tempo off");
            return true;
        }
        if (v == "frames") {
            double n = 0;
            // The upper limit keeps the value within a long even where that has 32 bits.
            if (!parseDouble(c.args[0], &n) || n < 0 || n > 1e7) return fail("frames N");
            return runFrames(static_cast<long>(n), 0, ("frames " + c.args[0]).c_str());
        }
        if (v == "run") {
            double s = 0;
            if (!parseDouble(c.args[0], &s) || s < 0 || s > 1e5) return fail("run SECONDS");
            return runFrames(-1, s, ("run " + c.args[0] + " s").c_str());
        }
        if (v == "sleep") {
            double s = 0;
            if (!parseDouble(c.args[0], &s) || s < 0 || s > 1e5) return fail("sleep SECONDS");
            // No frames are drawn, yet the clock behind tempo and frame time runs on, so the next
            // frame jumps ahead by the time slept.
            std::this_thread::sleep_for(std::chrono::duration<double>(s));
            say("sleep %g s", s);
            return true;
        }
        if (v == "until") {
            if (!needInstance()) return false;
            std::vector<std::string> args = c.args;
            double timeout = 10;
            size_t end = args.size();
            double t = 0;
            // A last word is a timeout if it is an unquoted number and three words are left
            // without it. "until display Page 3 5" waits up to 5 s for "3"; a text that ends in a
            // number after several words must be quoted to count as text.
            if (args.size() >= 4 && !c.quoted.back() && parseDouble(args.back(), &t)) {
                timeout = t;
                --end;
            }
            // matchName counts words from the end, so it gets a copy without the timeout; args and
            // quoted are cut to the same length.
            ScriptCommand trimmed = c;
            trimmed.args.resize(end);
            trimmed.quoted.resize(end);
            std::string name;
            size_t rest = 0;
            if (!matchName(trimmed, 1, 1, &name, &rest)) return false;
            const std::string want = join(trimmed.args, rest, end);
            const auto begin = Clock::now();
            const auto period = std::chrono::duration<double>(1.0 / (fps_ > 0 ? fps_ : 60));
            long done = 0;
            std::string last;
            while (true) {
                // Read before the first frame, so a text that is already there succeeds after 0
                // frames. If a read gives nothing, the last text is kept for the messages.
                if (auto d = instance_->getDisplay(name)) last = *d;
                if (last.find(want) != std::string::npos) break;
                const double passed = std::chrono::duration<double>(Clock::now() - begin).count();
                // Tested after the text, so a match found in the final round still wins.
                if (passed >= timeout) {
                    say("until display %s contains %s: not after %.2f s (%ld frames), last %s",
                        quote(name).c_str(), quote(want).c_str(), passed, done, quote(last).c_str());
                    return fail("until: timed out");
                }
                // The result is not used: a failed frame does not end the wait, which is decided
                // by the text or the timeout.
                frame();
                ++done;
                if (opt_.realTime)
                    std::this_thread::sleep_until(
                        begin + std::chrono::duration_cast<Clock::duration>(period * done));
            }
            say("until display %s contains %s: after %ld frames: %s", quote(name).c_str(),
                quote(want).c_str(), done, quote(last).c_str());
            return true;
        }
        if (v == "print" || v == "expect") return printOrExpect(c, v == "expect");
        if (v == "capture") {
            if (!needInstance() || !ctx_) return false;
            Image img;
            img.width = ctx_->width();
            img.height = ctx_->height();
            img.rgba = ctx_->readPixels();
            // Without a label captures are numbered from 1, so the first becomes "#1".
            img.label = c.args.empty() ? "#" + std::to_string(captures_.size() + 1)
                                       : join(c.args, 0, c.args.size());
            captures_.push_back(std::move(img));
            // The label is read from the stored copy because img has been moved from.
            say("capture %zu %s (frame %ld)", captures_.size(), quote(captures_.back().label).c_str(),
                frameCount_);
            return true;
        }
        if (v == "png") {
            // Neither the context nor haveFrame_ is cleared by destroy, so png is still accepted
            // after it.
            if (!ctx_ || !haveFrame_) return fail("png: no frame yet");
            const std::string path = resolvePath(opt_.root, c.args[0]);
            makeParent(path);
            const std::vector<uint8_t> px = ctx_->readPixels();
            std::string error;
            if (!writePng(path, ctx_->width(), ctx_->height(), px.data(), &error)) return fail("png: " + error);
            say("png %s (%d x %d)", c.args[0].c_str(), ctx_->width(), ctx_->height());
            return true;
        }
        if (v == "sheet") {
            if (captures_.empty()) return fail("sheet: nothing captured");
            ContactSheetOptions so;
            double cols = 0;
            if (c.args.size() > 1) {
                if (!parseDouble(c.args[1], &cols) || cols < 1) return fail("sheet FILE [COLUMNS]");
                // More columns than captures do no harm, since makeContactSheet lowers the number
                // to the frame count.
                so.columns = static_cast<int>(cols);
            }
            so.maxFrameWidth = 480;
            // The captures are kept, so a later sheet holds these frames again along with the
            // newer ones.
            const Image sheet = makeContactSheet(captures_, so);
            const std::string path = resolvePath(opt_.root, c.args[0]);
            makeParent(path);
            std::string error;
            if (!writePng(path, sheet, &error)) return fail("sheet: " + error);
            say("sheet %s: %zu frames, %d x %d", c.args[0].c_str(), captures_.size(), sheet.width,
                sheet.height);
            return true;
        }
        // parseScript rejects unknown verbs, so this is reached by a verb that is in its table but
        // has no branch here.
        return fail("unknown command " + quote(v));
    }

    // Shared so that expect reads and prints values exactly as print does, and then adds the
    // comparison. The forms log, events and params come from print alone, as parseScript does not
    // let expect use them.
    bool printOrExpect(const ScriptCommand& c, bool expect) {
        const std::string& what = c.args[0];
        // Comes before the instance check because the messages belong to the library and can be
        // read after a destroy.
        if (what == "log") {
            const auto messages = lib_.takeLogMessages();
            say("log: %zu message%s", messages.size(), messages.size() == 1 ? "" : "s");
            for (const auto& m : messages) say("  %s", m.c_str());
            return true;
        }
        if (!needInstance()) return false;
        if (what == "events") {
            const auto events = instance_->takeEvents();
            if (events.empty()) say("events: none");
            for (const auto& e : events) {
                const auto& params = instance_->params();
                std::string name = "#";
                // The number comes from the plugin, so it is checked before indexing; one past the
                // table is shown as "#" and the number.
                if (e.parameterNumber < params.size())
                    name = params[e.parameterNumber].name;
                else
                    name.append(std::to_string(e.parameterNumber));
                say("event %s: %s", quote(name).c_str(), eventFlagsText(e.eventFlags).c_str());
            }
            return true;
        }
        if (what == "params") {
            std::fputs(formatParamTable(instance_->params()).c_str(), opt_.out);
            return true;
        }
        std::string name;
        size_t rest = 0;
        // For expect one word is held back as the wanted text; for print the name may take all the
        // words.
        if (!matchName(c, 1, expect ? 1 : 0, &name, &rest)) return false;
        if (!expect && rest != c.args.size()) return fail("print " + what + " NAME takes nothing after the name");
        const std::string want = join(c.args, rest, c.args.size());
        const ParamInfo* p = instance_->param(name);
        if (!p) return fail("no parameter named " + quote(name));
        // Empty means that the call failed, which is different from a successful call that gave an
        // empty string.
        std::optional<std::string> got;
        bool numeric = false;
        float number = 0;
        if (what == "display") {
            got = instance_->getDisplay(p->index);
        } else if (what == "name") {
            got = instance_->displayName(p->index);
        } else if (p->isText) {
            got = instance_->getText(p->index);
        } else if (auto f = instance_->getFloat(p->index)) {
            // The formatted text is for printing and text comparison, while the raw float is kept
            // for the numeric test.
            got = formatFloat(*f);
            numeric = true;
            number = *f;
        }
        const char* label = what == "display" ? "display" : what == "name" ? "display name" : "value";
        if (!got) {
            say("%s %s: FAILED", label, quote(p->name).c_str());
            return fail(std::string(label) + " of " + quote(p->name) + ": the call failed");
        }
        say("%s %s = %s", label, quote(p->name).c_str(), numeric ? got->c_str() : quote(*got).c_str());
        if (!expect) return true;
        double wantNumber = 0;
        // With two numbers, 0.5 matches "0.50004" because they differ by 0.00004. If the wanted
        // text is not a number, or the value is text, the strings must be identical.
        const bool match = numeric && parseDouble(want, &wantNumber)
                               ? std::fabs(number - wantNumber) <= 1e-4
                               : *got == want;
        if (!match) return fail("expected " + quote(want) + ", got " + quote(*got));
        return true;
    }

    static void makeParent(const std::string& path) {
        std::error_code ec;
        // From UTF-8 explicitly: a narrow path means the ANSI code page on Windows.
        const std::u8string utf8(reinterpret_cast<const char8_t*>(path.data()), path.size());
        const std::filesystem::path parent = std::filesystem::path(utf8).parent_path();
        // A bare file name has no parent to create. The error code form does not throw on a failed
        // creation; writePng then reports that the file cannot be opened.
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    }

    // Held by reference, so the library must outlive the session; the options are copied.
    PluginLibrary& lib_;
    SessionOptions opt_;
    int width_, height_;
    double fps_;
    std::unique_ptr<GlContext> ctx_;
    std::unique_ptr<Instance> instance_;  // destroyed before ctx_ (declared after it)
    bool takesTime_ = false;
    // tempoStart_ is in seconds on the session clock, the same scale as elapsed().
    double tempoBpm_ = 0, tempoPhase0_ = 0, tempoStart_ = 0;
    Clock::time_point start_{};
    long frameCount_ = 0;
    bool haveFrame_ = false;
    // Full-size pixels of each capture, held until the session ends; the reduction to 480 wide
    // happens when a sheet is made.
    std::vector<Image> captures_;
    // Set by run before each command so that fail can name the script line.
    int line_ = 0;
    int failures_ = 0;
    bool stop_ = false;
};

}  // namespace

// The session is local, so the instance and then its context are torn down before the caller gets
// the count.
int runScript(PluginLibrary& lib, const std::vector<ScriptCommand>& commands,
              const SessionOptions& options) {
    Session session(lib, options);
    return session.run(commands);
}

}  // namespace qhost
