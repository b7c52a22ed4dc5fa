// Shared by the benchmarks that drive a plugin through plugMain like a host: a session of one
// instance with frames paced at 60 a second, the checks for a sharp page, and the table rows.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "doc/platform.h"
#include "ffgl/abi.h"
#include "doc/worker.h"
#include "ffgl_host.h"
#include "gl_context.h"
#include "render/gl.h"
#include "render/texture_cache.h"
#include "shell/player.h"

// The plugin's entry points, linked into the benchmark program.
extern "C" ffgl::Mixed plugMain(uint32_t functionCode, ffgl::Mixed input, void* instance);
extern "C" void SetLogCallback(FFLogCallback callback);

namespace quirra::benchsupport {

inline constexpr double kMiB = 1048576.0;

inline constexpr double kFramePeriod = 1.0 / 60.0;

inline double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM); 0 when it cannot be read.
inline double statusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) * 1024.0;
    return 0.0;
}

// Starts the peak resident size (VmHWM) over from the resident size now.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline bool wholePage(const RenderRequest& k) {
    return k.cropLeft == 0.f && k.cropTop == 0.f && k.cropRight == 1.f && k.cropBottom == 1.f;
}

// --- the plugin, driven like a host drives it ----------------------------------------------------

// One instance at one output size, frames paced at 60 Hz.
class Session {
public:
    Session(qhost::GlContext& ctx, qhost::PluginLibrary& lib, int W, int H) : ctx_(ctx) {
        ctx_.resize(W, H);
        std::string error;
        inst_ = qhost::Instance::create(lib, W, H, &error);
        if (!inst_) {
            std::fprintf(stderr, "cannot create an instance: %s\n", error.c_str());
            std::exit(1);
        }
        next_ = std::chrono::steady_clock::now();
    }
    ~Session() { inst_->destroy(); }

    qhost::Instance& instance() { return *inst_; }
    Player& player() { return *static_cast<Player*>(static_cast<CFFGLPlugin*>(inst_->handle())); }
    const PageTextureCache& cache() { return player().textureCache(); }
    WorkerSlot& slot() { return *player().workerSlot(); }

    void set(const std::string& name, const std::string& value) {
        if (!inst_->setValue(name, value)) {
            std::fprintf(stderr, "cannot set %s to %s\n", name.c_str(), value.c_str());
            std::exit(1);
        }
    }

    // A host frame: clear and bind the host framebuffer, code 17, wait for the GL to finish.
    // Returns the thread CPU seconds spent inside code 17.
    double frame() {
        wait();
        ctx_.clear(0.f, 0.f, 0.f, 0.f);
        ctx_.bindHostFramebuffer();
        frameStart_ = nowSeconds();
        const double cpu0 = threadCpuSeconds();
        inst_->processFrameRaw(ctx_.fbo());
        const double cpu = threadCpuSeconds() - cpu0;
        const double t1 = nowSeconds();
        glFinish();
        finishSeconds_ = nowSeconds() - t1;
        wallSeconds_ = nowSeconds() - frameStart_;
        return cpu;
    }
    // Wall time of the last frame from the start of code 17 to the end of the glFinish after it.
    double wallSeconds() const { return wallSeconds_; }
    // Wall time the GL took to finish the last frame's work after code 17 returned.
    double finishSeconds() const { return finishSeconds_; }

    // Frames until the condition holds after one (true) or the time runs out (false).
    bool frameUntil(const std::function<bool()>& done, double limit) {
        const double end = nowSeconds() + limit;
        while (nowSeconds() < end) {
            frame();
            if (done()) return true;
        }
        return false;
    }
    void frames(double seconds) {
        frameUntil([] { return false; }, seconds);
    }

    // Empties "File" and runs frames until the worker has closed the document, so that PDFium
    // is free for the caller's thread, and the instance has taken the closed state: a file
    // chosen next is then a new document to it, not the one it still showed.
    void closeDocument() {
        set("File", "");
        const bool closed = frameUntil(
            [&] {
                if (player().docSnapshot().code == 0) return false;
                std::lock_guard<std::mutex> lock(slot().mutex);
                return slot().code != 0 && !slot().loading;
            },
            30.0);
        if (!closed) {
            std::fprintf(stderr, "the document was never closed\n");
            std::exit(1);
        }
    }

    // The page's detail was drawn in the last frame: complete, of the document shown, for the
    // whole page, and (with fadeDone) no longer fading in from the preview.
    bool detailDrawn(int page, bool fadeDone) {
        const PageTextures* e = cache().findPageTextures(page);
        if (!e || !e->current.valid || e->current.key.generation != player().docSnapshot().generation) return false;
        if (!wholePage(e->current.key) || e->lastDrawn < frameStart_) return false;
        return !fadeDone || e->preview == 0 || e->lastDrawn - e->fadeStart >= PageTextureCache::kDetailFadeSeconds;
    }
    // The page was drawn in the last frame from a picture of the document shown: its preview or
    // its detail.
    bool pageDrawn(int page) {
        const PageTextures* e = cache().findPageTextures(page);
        if (!e || e->lastDrawn < frameStart_) return false;
        const int generation = player().docSnapshot().generation;
        return (e->preview != 0 && e->previewKey.generation == generation) ||
               (e->current.valid && e->current.key.generation == generation);
    }
    // Some page was drawn in the last frame from a picture of the document shown.
    bool anyPageDrawn() {
        const int generation = player().docSnapshot().generation;
        for (const auto& [page, e] : cache().entries())
            if (e.lastDrawn >= frameStart_ && ((e.preview != 0 && e.previewKey.generation == generation) ||
                                               (e.current.valid && e.current.key.generation == generation)))
                return true;
        return false;
    }
    // Nothing is left to upload and the worker has nothing waiting for this instance.
    bool settled() {
        for (const auto& [page, e] : cache().entries())
            if (e.pending.hasTiles()) return false;
        std::lock_guard<std::mutex> lock(slot().mutex);
        return slot().results.empty();
    }

private:
    void wait() {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kFramePeriod));
        const auto now = std::chrono::steady_clock::now();
        next_ = now > next_ + period ? now : next_ + period;  // a late frame does not bunch the next ones
        std::this_thread::sleep_until(next_);
    }

    qhost::GlContext& ctx_;
    std::unique_ptr<qhost::Instance> inst_;
    std::chrono::steady_clock::time_point next_;
    double frameStart_ = 0.0;
    double finishSeconds_ = 0.0;
    double wallSeconds_ = 0.0;
};

// Fires `event` once a second, keeping to the clock, with frames in between at 60 a second or
// as fast as the GL allows; counts the flips whose first frame draws the new view's detail with
// no fade from its preview left. Exits when a flip does not move.
struct FlipCount {
    int sharp = 0, done = 0;
    double fps = 0.0;
};
inline FlipCount flipOnceASecond(Session& s, const char* event, int count) {
    FlipCount f;
    int frames = 0;
    const double start = nowSeconds();
    double nextFlip = start + 1.0;
    while (f.done < count) {
        if (nowSeconds() < nextFlip) {
            s.frame();
            frames += 1;
            continue;
        }
        nextFlip += 1.0;
        const int before = s.player().navigator().currentView;
        s.instance().fireEvent(event);
        s.frame();
        frames += 1;
        const int page = s.player().navigator().currentView;
        if (page == before) {
            std::fprintf(stderr, "%s did not move from view %d\n", event, before + 1);
            std::exit(1);
        }
        f.done += 1;
        if (s.detailDrawn(page, true)) f.sharp += 1;
    }
    f.fps = frames / (nowSeconds() - start);
    return f;
}

struct Row {
    std::string measure, plugin, reference, ratio, goal, result;
};

inline std::string goalResult(bool met) { return met ? "met" : "missed"; }

// A row's key in a table another build wrote: its measure without the frame rate reached
// ("frames at 59.8 fps"), which differs from run to run.
inline std::string baselineKey(std::string measure) {
    for (size_t at = measure.find("frames at "); at != std::string::npos; at = measure.find("frames at ", at)) {
        const size_t end = measure.find(" fps", at);
        if (end == std::string::npos) break;
        measure.erase(at, end + 4 - at);
    }
    return measure;
}

// A measure that names the rows after a figure ("same runs: ...") comes once per figure: its
// later rows are told apart by their place among the rows of that measure.
inline std::string repeatedKey(const std::string& key, int earlier) {
    return earlier == 0 ? key : key + format(" #%d", earlier + 1);
}

// The rows of a table a benchmark wrote, by baselineKey of their measure (repeatedKey where it
// comes again): the cells of each row.
inline std::map<std::string, std::vector<std::string>> readBaseline(const std::string& path) {
    std::map<std::string, std::vector<std::string>> rows;
    if (path.empty()) return rows;
    std::ifstream in(path);
    if (!in) std::fprintf(stderr, "no baseline table at %s\n", path.c_str());
    std::map<std::string, int> seen;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        for (size_t at = 2; at < line.size();) {
            const size_t end = line.find(" |", at);
            if (end == std::string::npos) break;
            cells.push_back(line.substr(at, end - at));
            at = end + 3;
        }
        if (cells.size() < 4) continue;
        const std::string key = baselineKey(cells[0]);
        rows[repeatedKey(key, seen[key]++)] = cells;
    }
    return rows;
}

// The time a cell gives in milliseconds: its "median N ms" where it has one, else the number it
// starts with; 0 when there is none.
inline double cellMilliseconds(const std::string& cell) {
    const size_t median = cell.find("median ");
    if (median != std::string::npos) return std::strtod(cell.c_str() + median + 7, nullptr);
    return std::strtod(cell.c_str(), nullptr);
}

// A timed row held to the same row of a baseline build: within 1.1 times its figure plus one
// frame interval.
inline std::string againstBaseline(const std::string& now, const std::string& then) {
    const double a = cellMilliseconds(now), b = cellMilliseconds(then);
    if (a <= 0 || b <= 0) return "-";
    const double limit = 1.1 * b + 1000 * kFramePeriod;
    return format("%.2fx; limit %.1f: %s", a / b, limit, goalResult(a <= limit).c_str());
}

// Prints the rows as a markdown table under the title, and writes the same text to `out` unless
// it is empty. With a baseline (a table the same benchmark wrote for another build), each row
// has the baseline's figure and ratio beside it, and the rows whose measure holds one of `timed`
// (milliseconds a viewer waits for) are held to againstBaseline.
inline void printTable(const std::string& title, const std::string& pluginColumn, const std::vector<Row>& rows,
                       const std::string& out, const std::string& baselinePath = std::string(),
                       const std::vector<std::string>& timed = {}) {
    const bool compare = !baselinePath.empty();
    const std::map<std::string, std::vector<std::string>> before = readBaseline(baselinePath);
    std::string table = title + "\n\n| measure | " + pluginColumn + " | reference | ratio | goal | result |" +
                        (compare ? " baseline: " + pluginColumn +
                                       " | baseline: ratio | against baseline: within 1.1x + one frame |\n"
                                       "|---|---|---|---|---|---|---|---|---|\n"
                                 : std::string("\n|---|---|---|---|---|---|\n"));
    std::map<std::string, int> seen;
    for (const Row& r : rows) {
        table += "| " + r.measure + " | " + r.plugin + " | " + r.reference + " | " + r.ratio + " | " + r.goal + " | " +
                 r.result + " |";
        if (compare) {
            const std::string key = baselineKey(r.measure);
            const auto found = before.find(repeatedKey(key, seen[key]++));
            const bool held = std::any_of(timed.begin(), timed.end(),
                                          [&](const std::string& part) { return r.measure.find(part) != std::string::npos; });
            if (found == before.end())
                table += " - | - | - |";
            else
                table += " " + found->second[1] + " | " + found->second[3] + " | " +
                         (held ? againstBaseline(r.plugin, found->second[1]) : "-") + " |";
        }
        table += "\n";
    }
    std::fputs(table.c_str(), stdout);
    if (out.empty()) return;
    if (FILE* f = std::fopen(out.c_str(), "w")) {
        std::fputs(table.c_str(), f);
        std::fclose(f);
    }
}

// The options every benchmark takes: [--quick] [--only PARTS] [--out FILE] [--baseline FILE].
// False (after a usage line) on anything else. Also holds Mesa to OpenGL 4.1 as the tests do.
struct BenchArgs {
    bool quick = false;
    std::string only;  // the numbered figures to measure
    std::string out;
    std::string baseline;  // a table the same benchmark wrote for another build
    bool wanted(char part) const { return only.find(part) != std::string::npos; }
};
inline bool parseBenchArgs(int argc, char** argv, BenchArgs& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            args.quick = true;
        } else if (a == "--out" && i + 1 < argc) {
            args.out = argv[++i];
        } else if (a == "--only" && i + 1 < argc) {
            args.only = argv[++i];
        } else if (a == "--baseline" && i + 1 < argc) {
            args.baseline = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--only %s] [--out FILE] [--baseline FILE]\n", argv[0],
                         args.only.c_str());
            return false;
        }
    }
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
    return true;
}

}  // namespace quirra::benchsupport
