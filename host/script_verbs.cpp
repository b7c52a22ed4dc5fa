// The commands of session scripts (see script.h), one member function each, found through one
// table.
#include <cmath>
#include <map>
#include <thread>

#include "script_session.h"

namespace qhost::script {
namespace {

// A whole number in [lo, hi].
bool parseCount(const std::string& s, double lo, double hi, long long* out) {
    double v = 0;
    // The range is tested before the cast, so the conversion cannot overflow. "2.5" fails because
    // its floor is 2, while "1e3" passes as 1000. *out keeps the caller's default on failure.
    if (!parseDouble(s, &v) || v < lo || v > hi || v != std::floor(v)) return false;
    *out = static_cast<long long>(v);
    return true;
}

// An error here is not reported; the write that follows reports its own. A bare file name has no
// parent and needs no folder.
void makeParent(const std::string& path) {
    std::error_code ec;
    const auto parent = filePath(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
}

// Goes from a name to its FrameKind value by comparing with frameKindName for each kind. The match
// is exact, and -1 means no such kind.
int kindIndex(const std::string& name) {
    for (int k = 0; k < FrameChecks::kKinds; ++k)
        if (name == frameKindName(static_cast<FrameKind>(k))) return k;
    return -1;
}

}  // namespace

// The table is built on the first call. An unknown word gives null, which run() turns into an
// error. The member functions index c.args directly, so a command's required words must be present
// before its function is called.
Session::Verb Session::verbFor(const std::string& verb) {
    static const std::map<std::string, Verb> kVerbs = {
        {"size", &Session::doSize},         {"fps", &Session::doFps},
        {"create", &Session::doCreate},     {"instance", &Session::doInstance},
        {"destroy", &Session::doDestroy},   {"set", &Session::doSet},
        {"event", &Session::doEvent},       {"beat", &Session::doBeat},
        {"tempo", &Session::doTempo},       {"frames", &Session::doFrames},
        {"run", &Session::doRun},           {"sleep", &Session::doSleep},
        {"until", &Session::doUntil},       {"print", &Session::doPrint},
        {"expect", &Session::doExpect},     {"check", &Session::doCheck},
        {"pngs", &Session::doPngs},         {"capture", &Session::doCapture},
        {"png", &Session::doPng},           {"sheet", &Session::doSheet},
        {"write", &Session::doWrite},       {"overwrite", &Session::doWrite},
        {"wait", &Session::doWait},         {"copy", &Session::doCopy},
        {"truncate", &Session::doTruncate}, {"remove", &Session::doRemove},
        {"mkdir", &Session::doMkdir},       {"stall", &Session::doStall},
        {"rename", &Session::doRename},
    };
    const auto it = kVerbs.find(verb);
    return it == kVerbs.end() ? nullptr : it->second;
}

bool Session::doSize(const ScriptCommand& c) {
    double w = 0, h = 0;
    if (!parseDouble(c.args[0], &w) || !parseDouble(c.args[1], &h) || w < 1 || h < 1 || w > 16384 ||
        h > 16384)
        return fail("size W H with positive whole numbers");
    // Stored before resizeAll, which reads both members. With no live instance only the numbers
    // change, and the next create uses them; a destroyed instance keeps its old framebuffer and so
    // its last frame.
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
    if (liveCount() > 0) return resizeAll();
    say("size %d x %d", width_, height_);
    return true;
}

bool Session::doFps(const ScriptCommand& c) {
    double f = 0;
    if (!parseDouble(c.args[0], &f) || f <= 0 || f > 1000) return fail("fps F, 0 < F <= 1000");
    // Takes effect in the next command that draws, since each of those builds a Pacer of its own
    // from fps_.
    fps_ = f;
    say("fps %g", fps_);
    return true;
}

bool Session::doCreate(const ScriptCommand&) {
    Slot* slot = findSlot(kDefaultInstance);
    // Only a live default instance is refused. After destroy the slot is still there, and
    // makeInstance reuses it.
    if (slot && slot->live()) return fail("an instance exists already (destroy it first)");
    return makeInstance(kDefaultInstance);
}

// A live name is only made current. An unknown name, or one whose instance was destroyed, gets a
// new instance.
bool Session::doInstance(const ScriptCommand& c) {
    Slot* slot = findSlot(c.args[0]);
    if (!slot || !slot->live()) return makeInstance(c.args[0]);
    cur_ = slot;
    say("instance %s", c.args[0].c_str());
    return true;
}

// The instance is dropped even when its destroy call fails, so the slot is not live either way.
// The slot itself stays, which keeps its last frame and check counts readable and lets who() still
// name it.
bool Session::doDestroy(const ScriptCommand&) {
    if (!needInstance()) return false;
    const bool ok = current().destroy().succeeded();
    cur_->instance.reset();
    say("%sdestroy: %s", who().c_str(), ok ? "ok" : "FAILED");
    return ok || fail("code 19 failed");
}

bool Session::doSet(const ScriptCommand& c) {
    if (!needInstance()) return false;
    std::string name;
    size_t rest = 0;
    // One word is held back for the value, so a name can never take up the whole line.
    if (!matchName(c, 0, 1, &name, &rest)) return false;
    // The remaining words are joined with single spaces, so wider gaps in a value survive only
    // inside quotes.
    std::string value = join(c.args, rest, c.args.size());
    const ParamInfo* p = current().param(name);
    // Needed although matchName succeeded: a quoted name comes through without being looked up.
    if (!p) return fail("no parameter named " + quote(name));
    // File parameters get a path resolved against the script root, and that resolved path is also
    // what the report shows.
    if (p->type == abi::kTypeFile) value = resolvePath(opt_.root, value);
    std::string error;
    if (!current().setValue(name, value, &error)) return fail("set " + quote(name) + ": " + error);
    say("%sset %s = %s", who().c_str(), quote(p->name).c_str(),
        p->isText ? quote(value).c_str() : value.c_str());
    return true;
}

bool Session::doEvent(const ScriptCommand& c) {
    if (!needInstance()) return false;
    std::string name;
    size_t rest = 0;
    // Nothing is held back, so the name may take every word. If only "Reset" is a parameter, the
    // words Reset now match with rest = 1, and the test below rejects the leftover word.
    if (!matchName(c, 0, 0, &name, &rest)) return false;
    if (rest != c.args.size()) return fail("event NAME takes nothing after the name");
    if (!current().fireEvent(name)) return fail("event " + quote(name) + " failed");
    say("%sevent %s", who().c_str(), quote(name).c_str());
    return true;
}

// Sends one beat to the current instance only. While a tempo runs, drawFrame sends its own beat
// before the next frame, so this one does not last.
bool Session::doBeat(const ScriptCommand& c) {
    if (!needInstance()) return false;
    double bpm = 0, phase = 0;
    if (!parseDouble(c.args[0], &bpm) || !parseDouble(c.args[1], &phase))
        return fail("beat BPM PHASE with numbers");
    const bool ok = current().sendBeat(static_cast<float>(bpm), static_cast<float>(phase)).succeeded();
    say("%sbeat %g bpm, bar phase %g: %s", who().c_str(), bpm, phase, ok ? "ok" : "FAILED");
    return ok || fail("code 38 failed");
}

bool Session::doTempo(const ScriptCommand& c) {
    double bpm = 0, phase = 0;
    // Everything is parsed before a member changes, so a bad phase leaves the earlier tempo
    // running.
    if (!parseDouble(c.args[0], &bpm) || bpm < 0 || (c.args.size() > 1 && !parseDouble(c.args[1], &phase)))
        return fail("tempo BPM [PHASE] with numbers");
    tempoBpm_ = bpm;
    tempoPhase0_ = phase;
    // The given phase holds at this moment; drawFrame works out later phases from the time passed
    // since. A tempo of 0 stops the beats.
    tempoStart_ = elapsed();
    if (bpm > 0)
        say("tempo %g bpm from bar phase %g (code 38 every frame)", bpm, phase);
    else
        say("tempo off");
    return true;
}

bool Session::doFrames(const ScriptCommand& c) {
    double n = 0;
    if (!parseDouble(c.args[0], &n) || n < 0 || n > 1e7) return fail("frames N");
    // A count of 0 or more makes runFrames ignore its seconds argument. The limit of 1e7 fits a
    // 32-bit long.
    return runFrames(static_cast<long>(n), 0, "frames " + c.args[0]);
}

bool Session::doRun(const ScriptCommand& c) {
    double s = 0;
    if (!parseDouble(c.args[0], &s) || s < 0 || s > 1e5) return fail("run SECONDS");
    // The count of -1 switches runFrames to wall time.
    return runFrames(-1, s, "run " + c.args[0] + " s");
}

// Draws nothing while it sleeps. Background writes carry on in their own threads, and those that
// end meanwhile are reported before the next command.
bool Session::doSleep(const ScriptCommand& c) {
    double s = 0;
    if (!parseDouble(c.args[0], &s) || s < 0 || s > 1e5) return fail("sleep SECONDS");
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
    say("sleep %g s", s);
    return true;
}

// Draws frames until the parameter's display text contains the wanted text. The text is tested
// before drawing, so one that is already right succeeds after 0 frames.
bool Session::doUntil(const ScriptCommand& c) {
    if (!needInstance()) return false;
    if (c.args[0] == "frame") return untilFrame(c);
    double timeout = 10;
    size_t end = c.args.size();
    double t = 0;
    // A last number is the timeout only when a name and a wanted text remain before it: display
    // Status 5 waits for "5", while display Status ready 5 waits up to 5 s for "ready". Quoting
    // the last word makes it part of the text.
    if (c.args.size() >= 4 && !c.quoted.back() && parseDouble(c.args.back(), &t)) {
        timeout = t;
        --end;
    }
    // matchName counts words from the end of the list, so the timeout has to be cut from its
    // input. args and quoted are cut together to stay in step.
    ScriptCommand trimmed = c;
    trimmed.args.resize(end);
    trimmed.quoted.resize(end);
    std::string name;
    size_t rest = 0;
    if (!matchName(trimmed, 1, 1, &name, &rest)) return false;
    const std::string want = join(trimmed.args, rest, end);
    Pacer pacer(fps_, opt_.realTime);
    long done = 0;
    std::string last;
    while (true) {
        // When the call gives no text, the previous one is kept for the test and for the timeout
        // report.
        if (auto d = current().getDisplay(name)) last = *d;
        if (last.find(want) != std::string::npos) break;
        // Tested after the text, so a match produced by the last frame still counts even if the
        // time has run out.
        if (pacer.seconds() >= timeout) {
            say("%suntil display %s contains %s: not after %.2f s (%ld frames), last %s", who().c_str(),
                quote(name).c_str(), quote(want).c_str(), pacer.seconds(), done, quote(last).c_str());
            return fail("until: timed out");
        }
        drawFrame();
        ++done;
        // The next round calls into the instance again, so the loop has to end once it is no
        // longer live.
        if (!cur_->live()) return fail("until: the instance is gone");
        pacer.afterFrame();
    }
    say("%suntil display %s contains %s: after %ld frames: %s", who().c_str(), quote(name).c_str(),
        quote(want).c_str(), done, quote(last).c_str());
    return true;
}

// Unlike the display form this draws before it tests, so a frame from an earlier command never
// satisfies it, and a timeout of 0 still draws one frame.
bool Session::untilFrame(const ScriptCommand& c) {
    const int want = kindIndex(c.args[1]);
    double timeout = 10;
    if (want < 0 || (c.args.size() > 2 && (!parseDouble(c.args[2], &timeout) || timeout < 0)))
        return fail("until frame KIND [SECONDS]");
    Pacer pacer(fps_, opt_.realTime);
    long done = 0;
    std::vector<uint8_t> px;
    while (true) {
        drawFrame();
        ++done;
        if (!cur_->live()) return fail("until: the instance is gone");
        const Target& t = cur_->target;
        // Reads into a buffer of its own and classifies as checkFrame does, so it works with
        // checks off and leaves their counts alone.
        ctx_->readPixelsBottomUp(t.fbo(), t.width(), t.height(), &px);
        const FrameKind kind = classifyFrame(px.data(), t.width(), t.height(), true);
        if (static_cast<int>(kind) == want) break;
        if (pacer.seconds() >= timeout) {
            say("%suntil frame %s: not after %.2f s (%ld frames), last %s", who().c_str(), c.args[1].c_str(),
                pacer.seconds(), done, frameKindName(kind));
            return fail("until: timed out");
        }
        // Sleeps only after a frame that did not match, so success returns without waiting for the
        // next tick.
        pacer.afterFrame();
    }
    say("%suntil frame %s: after %ld frames, frame %ld", who().c_str(), c.args[1].c_str(), done, cur_->frames);
    return true;
}

// Serves both print and expect: it reads the item, prints it, and for expect then compares. log
// and checks come before the instance test because they can be read with no live instance.
bool Session::printOrExpect(const ScriptCommand& c, bool expect) {
    const std::string& what = c.args[0];
    if (what == "log") {
        const auto messages = lib_.takeLogMessages();
        say("log: %zu message%s", messages.size(), messages.size() == 1 ? "" : "s");
        for (const auto& m : messages) say("  %s", m.c_str());
        return true;
    }
    if (what == "checks") return expect ? expectChecks(c) : printChecks();
    if (!needInstance()) return false;
    if (what == "events") {
        const auto events = current().takeEvents();
        if (events.empty()) say("%sevents: none", who().c_str());
        for (const auto& e : events) {
            const auto& params = current().params();
            std::string name = "#";
            // An event whose number lies outside the parameter list is shown by number, such as
            // "#7", instead of indexing past the end.
            if (e.parameterNumber < params.size())
                name = params[e.parameterNumber].name;
            else
                name.append(std::to_string(e.parameterNumber));
            say("%sevent %s: %s", who().c_str(), quote(name).c_str(), eventFlagsText(e.eventFlags).c_str());
        }
        return true;
    }
    if (what == "params") {
        std::fputs(formatParamTable(current().params()).c_str(), opt_.out);
        return true;
    }
    std::string name;
    size_t rest = 0;
    // expect holds one word back for the wanted value; print holds none back and rejects leftovers
    // on the next line.
    if (!matchName(c, 1, expect ? 1 : 0, &name, &rest)) return false;
    if (!expect && rest != c.args.size()) return fail("print " + what + " NAME takes nothing after the name");
    const std::string want = join(c.args, rest, c.args.size());
    const ParamInfo* p = current().param(name);
    if (!p) return fail("no parameter named " + quote(name));
    std::optional<std::string> got;
    bool numeric = false;
    float number = 0;
    // Words other than display and name read the value itself: as text for text parameters,
    // otherwise as a float, which is also kept as a number for the comparison below.
    if (what == "display") {
        got = current().getDisplay(p->index);
    } else if (what == "name") {
        got = current().displayName(p->index);
    } else if (p->isText) {
        got = current().getText(p->index);
    } else if (auto f = current().getFloat(p->index)) {
        got = formatFloat(*f);
        numeric = true;
        number = *f;
    }
    const char* label = what == "display" ? "display" : what == "name" ? "display name" : "value";
    // No result means the call failed, which differs from an empty text: that is printed as "" and
    // can be expected.
    if (!got) {
        say("%s%s %s: FAILED", who().c_str(), label, quote(p->name).c_str());
        return fail(std::string(label) + " of " + quote(p->name) + ": the call failed");
    }
    // Printed before the comparison, so a failed expect still leaves the value that was read in
    // the output.
    say("%s%s %s = %s", who().c_str(), label, quote(p->name).c_str(),
        numeric ? got->c_str() : quote(*got).c_str());
    if (!expect) return true;
    double wantNumber = 0;
    // Numbers match within 1e-4: a value of 0.5 meets 0.50005 but not 0.5002. If the wanted word
    // is not a number, or the item is text, the strings must be equal.
    const bool match = numeric && parseDouble(want, &wantNumber) ? std::fabs(number - wantNumber) <= 1e-4
                                                                 : *got == want;
    if (!match) return fail("expected " + quote(want) + ", got " + quote(*got));
    return true;
}

bool Session::printChecks() {
    say("checks %s (%s):", quote(checkLabel_).c_str(), checking_ ? "on" : "off");
    // Destroyed instances are listed too, since their slots keep the counts.
    for (const auto& slot : slots_) {
        const FrameChecks& k = slot->checks;
        std::string line = slot->name + ": " + std::to_string(k.checked) + " frames checked";
        // Starts at 1, so the kind with value 0 gets no entry of its own.
        for (int i = 1; i < FrameChecks::kKinds; ++i) {
            line += std::string(i == 1 ? ": " : ", ") + frameKindName(static_cast<FrameKind>(i)) + " " +
                    std::to_string(k.counts[i]);
            for (size_t j = 0; j < k.first[i].size(); ++j)
                line += (j == 0 ? " (frame " : ", ") + std::to_string(k.first[i][j]);
            // Closes the list of frame numbers. With 7 frames of a kind and 5 numbers kept, it
            // ends in ", ...)"; with 5 or fewer, all are shown and it ends in ")".
            if (!k.first[i].empty()) line += k.counts[i] > static_cast<long>(k.first[i].size()) ? ", ...)" : ")";
        }
        if (!slot->live()) line += " (destroyed)";
        say("  %s", line.c_str());
    }
    return true;
}

// The instance is looked up by its exact name and may already be destroyed. Checks need not be on,
// so the usual order is check on, frames, check off, then this.
bool Session::expectChecks(const ScriptCommand& c) {
    const Slot* slot = findSlot(c.args[1]);
    if (!slot) return fail("no instance named " + quote(c.args[1]));
    const int kind = kindIndex(c.args[2]);
    long long want = 0;
    if (kind < 0 || !parseCount(c.args[3], 0, 1e12, &want)) return fail("expect checks INSTANCE KIND N");
    const long got = slot->checks.counts[kind];
    say("checks %s: %s %ld of %ld frames", slot->name.c_str(), c.args[2].c_str(), got, slot->checks.checked);
    if (got != want)
        return fail("expected " + std::to_string(want) + " " + c.args[2] + " frames, counted " +
                    std::to_string(got));
    return true;
}

bool Session::doCheck(const ScriptCommand& c) {
    if (c.args[0] == "off") {
        // The counts stay as they are, so they can still be printed or expected after checking
        // stops.
        checking_ = false;
        say("check off after frame %ld", frameCount_);
        return true;
    }
    checking_ = true;
    checkLabel_ = join(c.args, 1, c.args.size());
    // Counting starts afresh for every slot, destroyed ones included. The slots' own frame numbers
    // go on, so the numbers listed later are frames since the instance's first and not since this
    // command.
    for (auto& slot : slots_) slot->checks = FrameChecks{};
    say("check on %s from frame %ld", quote(checkLabel_).c_str(), frameCount_ + 1);
    return true;
}

// Only sets where frames go: drawFrame writes them as part of checking, so nothing appears until
// check is on.
bool Session::doPngs(const ScriptCommand& c) {
    // A quoted "off" is taken as a folder name.
    if (c.args[0] == "off" && !c.quoted[0]) {
        pngsDir_.clear();
        say("pngs off");
        return true;
    }
    const std::string dir = resolvePath(opt_.root, c.args[0]);
    std::string error;
    // Made now so that an unusable folder fails on this line. pngsDir_ changes only afterwards, so
    // an earlier folder stays in use on failure.
    if (!FileChanges::makeDirectory(dir, &error)) return fail("pngs: " + error);
    pngsDir_ = dir;
    // The presence of a second word is enough; which word it is does not matter here.
    pngsBadOnly_ = c.args.size() > 1;
    // Each instance may write another kBadPngs frames after every pngs command.
    for (auto& slot : slots_) slot->badPngs = 0;
    if (pngsBadOnly_)
        say("pngs %s: the checked frames counted as a kind (the first %ld of each instance)", c.args[0].c_str(),
            kBadPngs);
    else
        say("pngs %s: every checked frame", c.args[0].c_str());
    return true;
}

bool Session::doCapture(const ScriptCommand& c) {
    if (!needInstance()) return false;
    Image img;
    img.width = cur_->target.width();
    img.height = cur_->target.height();
    // Copies the pixels out at once, so later frames, a resize or a destroy do not change the
    // capture.
    img.rgba = currentPixels();
    if (c.args.empty()) {
        // Appended rather than "#" + text: GCC 12's -Wrestrict misreads that form at -O3.
        img.label = "#";
        // Counted before the image is added, so the first capture is "#1", the number the report
        // below shows for it.
        img.label += std::to_string(captures_.size() + 1);
    } else {
        img.label = join(c.args, 0, c.args.size());
    }
    captures_.push_back(std::move(img));
    // The label is read back from the list because img has been moved from.
    say("%scapture %zu %s (frame %ld)", who().c_str(), captures_.size(),
        quote(captures_.back().label).c_str(), frameCount_);
    return true;
}

bool Session::doPng(const ScriptCommand& c) {
    // Asks for a drawn frame and not for a live instance: the framebuffer outlives destroy, so its
    // last frame can still be saved.
    if (!cur_ || !cur_->haveFrame) return fail("png: no frame yet");
    const std::string path = resolvePath(opt_.root, c.args[0]);
    makeParent(path);
    const std::vector<uint8_t> px = currentPixels();
    std::string error;
    if (!writePng(path, cur_->target.width(), cur_->target.height(), px.data(), &error))
        return fail("png: " + error);
    say("%spng %s (%d x %d)", who().c_str(), c.args[0].c_str(), cur_->target.width(), cur_->target.height());
    return true;
}

// Uses every capture so far and does not empty the list, so a later sheet holds these pictures
// again along with the newer ones.
bool Session::doSheet(const ScriptCommand& c) {
    if (captures_.empty()) return fail("sheet: nothing captured");
    ContactSheetOptions so;
    double cols = 0;
    if (c.args.size() > 1) {
        if (!parseDouble(c.args[1], &cols) || cols < 1) return fail("sheet FILE [COLUMNS]");
        so.columns = static_cast<int>(cols);
    }
    so.maxFrameWidth = 480;
    const Image sheet = makeContactSheet(captures_, so);
    const std::string path = resolvePath(opt_.root, c.args[0]);
    // Comes before writePng so that a sheet can go into a folder that does not exist yet.
    makeParent(path);
    std::string error;
    if (!writePng(path, sheet, &error)) return fail("sheet: " + error);
    say("sheet %s: %zu frames, %d x %d", c.args[0].c_str(), captures_.size(), sheet.width, sheet.height);
    return true;
}

// write / overwrite SRC DEST SECONDS [PIECES]
bool Session::doWrite(const ScriptCommand& c) {
    // Both verbs arrive here. write cuts the destination to 0 bytes first; overwrite writes over
    // the old bytes in place.
    const bool truncate = c.verb == "write";
    double seconds = 0;
    // Kept when no count is given: 8 pieces over 4 s means one every 0.5 s, the first 0.5 s after
    // the start.
    long long pieces = 8;
    if (!parseDouble(c.args[2], &seconds) || seconds < 0 || seconds > 1e5 ||
        (c.args.size() > 3 && !parseCount(c.args[3], 1, 1e6, &pieces)))
        return fail(c.verb + " SRC DEST SECONDS [PIECES], PIECES a whole number from 1");
    const std::string label = c.verb + " " + c.args[1];
    std::string error;
    // The script line goes along as the id, so that reportFileChanges can name it if the write
    // fails later. An error returned here means that nothing was started.
    if (!files_.startWrite(c.line, label, resolvePath(opt_.root, c.args[0]), resolvePath(opt_.root, c.args[1]),
                           seconds, static_cast<int>(pieces), truncate, &error))
        return fail(c.verb + ": " + error);
    say("%s %s over %s: %lld piece%s over %g s, in the background (from frame %ld)", c.verb.c_str(),
        c.args[0].c_str(), c.args[1].c_str(), pieces, pieces == 1 ? "" : "s", seconds, frameCount_ + 1);
    return true;
}

// stall SRC DEST FRACTION SECONDS
bool Session::doStall(const ScriptCommand& c) {
    // With a fraction of 0.25, a source of 1000 bytes has 250 written before the command returns
    // and the other 750 after the pause. 0 leaves the file empty until then.
    double fraction = 0, seconds = 0;
    if (!parseDouble(c.args[2], &fraction) || fraction < 0 || fraction > 1 || !parseDouble(c.args[3], &seconds) ||
        seconds < 0 || seconds > 1e5)
        return fail("stall SRC DEST FRACTION SECONDS, FRACTION from 0 to 1");
    const std::string label = "stall " + c.args[1];
    std::string error;
    // Failures up to the first part belong to this command; one in the later part is reported and
    // counted by reportFileChanges under the same line.
    if (!files_.startStall(c.line, label, resolvePath(opt_.root, c.args[0]), resolvePath(opt_.root, c.args[1]),
                           fraction, seconds, &error))
        return fail("stall: " + error);
    say("stall %s over %s: %g of it now, the rest after %g s, in the background (from frame %ld)",
        c.args[0].c_str(), c.args[1].c_str(), fraction, seconds, frameCount_ + 1);
    return true;
}

bool Session::doWait(const ScriptCommand& c) {
    double timeout = 60;
    if (!c.args.empty() && (!parseDouble(c.args[0], &timeout) || timeout < 0)) return fail("wait [SECONDS]");
    Pacer pacer(fps_, opt_.realTime);
    long done = 0;
    while (true) {
        // running() is the size of the job list, so ended writes are taken from it and reported
        // before it is read. With nothing pending, wait returns without drawing a frame.
        reportFileChanges();
        if (files_.running() == 0) break;
        // Running out of time cancels nothing: the writes go on and are reported by a later
        // command or at the end of the script.
        if (pacer.seconds() >= timeout)
            return fail("wait: " + std::to_string(files_.running()) + " background writes still running after " +
                        std::to_string(timeout) + " s");
        // Live instances keep drawing, so they run while their files change. With none, the list
        // is polled every 10 ms.
        if (liveCount() > 0) {
            drawFrame();
            ++done;
            pacer.afterFrame();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    say("wait: background writes done after %.2f s (%ld frames), frame %ld", pacer.seconds(), done, frameCount_);
    return true;
}

// Runs to its end on the session's thread, so no frame is drawn while the copy is part done; write
// is the form that spreads over frames.
bool Session::doCopy(const ScriptCommand& c) {
    std::string error;
    if (!FileChanges::copy(resolvePath(opt_.root, c.args[0]), resolvePath(opt_.root, c.args[1]), &error))
        return fail("copy: " + error);
    say("copy %s to %s", c.args[0].c_str(), c.args[1].c_str());
    return true;
}

// Replaces an existing destination in one step, so a frame finds the old file or the new one
// there, not a partly written one.
bool Session::doRename(const ScriptCommand& c) {
    std::string error;
    if (!FileChanges::rename(resolvePath(opt_.root, c.args[0]), resolvePath(opt_.root, c.args[1]), &error))
        return fail("rename: " + error);
    say("rename %s to %s (frame %ld)", c.args[0].c_str(), c.args[1].c_str(), frameCount_);
    return true;
}

bool Session::doTruncate(const ScriptCommand& c) {
    long long bytes = 0;
    // The limit of 1e15 is below 2^53, so every whole number in the range is held exactly by the
    // double it is parsed through.
    if (!parseCount(c.args[1], 0, 1e15, &bytes)) return fail("truncate FILE BYTES");
    std::string error;
    if (!FileChanges::truncate(resolvePath(opt_.root, c.args[0]), static_cast<uint64_t>(bytes), &error))
        return fail("truncate: " + error);
    say("truncate %s to %lld bytes", c.args[0].c_str(), bytes);
    return true;
}

bool Session::doRemove(const ScriptCommand& c) {
    std::string error;
    // A refusal counts as one failure and the script goes on, as with the other one-shot file
    // commands.
    if (!FileChanges::remove(resolvePath(opt_.root, c.args[0]), &error)) return fail("remove: " + error);
    say("remove %s", c.args[0].c_str());
    return true;
}

bool Session::doMkdir(const ScriptCommand& c) {
    std::string error;
    if (!FileChanges::makeDirectory(resolvePath(opt_.root, c.args[0]), &error)) return fail("mkdir: " + error);
    say("mkdir %s", c.args[0].c_str());
    return true;
}

}  // namespace qhost::script
