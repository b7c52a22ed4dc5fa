// A long run of one host process with both plugin libraries loaded: eight instances of
// Quirra PDF and Quirra Slides created, drawn, hidden, re-pointed at other PDFs and picture
// folders, flipped, transitioned and destroyed in random order on the GL thread, while a second
// thread sets and reads parameters, a third sends beats and host time (and reads texts too),
// and a fourth keeps swapping the log hook. Built for the sanitizer suites: ThreadSanitizer sees
// the threads meet, AddressSanitizer and its leak checker see every allocation.
//
// It fails (exit status 1, with what went wrong) when a call that must succeed does not, when a
// GL call leaves the host's GL state changed, or when, with every instance gone, the libraries
// still hold textures, GL objects, documents, render requests or results, or the worker does
// not come to rest. It prints the figures of the run.
//
//   quirra_soak [seconds] [seed]      (or QUIRRA_SOAK_SECONDS, QUIRRA_SOAK_SEED; 20 s; without a
//                                      seed, QUIRRA_SOAK_DEFAULT_SEED (CTest sets it, so CI runs
//                                      one fixed sequence), else one from the clock; the seed
//                                      is printed so that the GL thread's sequence can be replayed)
#include <dlfcn.h>
#include <glad/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../src/shell/diagnostics.h"
#include "../../tools/make_fixtures_pdf.h"
#include "../../tools/make_pictures.h"
#include "../gl_host_state.h"
#include "../test_files.h"
#include "ffgl_host.h"
#include "gl_context.h"

namespace {

using Clock = std::chrono::steady_clock;
using qhost::Instance;
using qhost::PluginLibrary;
namespace abi = qhost::abi;

constexpr int kSlots = 8;
constexpr int kWidth = 320, kHeight = 180;

// --- failures, from any thread --------------------------------------------------------------

std::mutex g_failureLock;
std::vector<std::string> g_failures;
int64_t g_failureCount = 0;

void fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(g_failureLock);
    ++g_failureCount;
    if (g_failures.size() < 40) g_failures.push_back(what);
}

// --- the files the instances are pointed at ---------------------------------------------------

struct Files {
    std::vector<std::string> pdf;       // what PDF instances are given ("" and missing ones included)
    std::vector<std::string> pictures;  // what picture-folder instances are given
    std::vector<std::string> passwords{"", "quirra", "wrong"};
};

void writePicture(const std::string& path, int i) {
    const auto colour = [i](int x, int y) {
        return quirra::fixtures::Rgba{static_cast<uint8_t>(40 * i), static_cast<uint8_t>(x * 3),
                                      static_cast<uint8_t>(y * 5), 255};
    };
    const auto pixels = quirra::fixtures::makePixels(80, 45, colour);
    bool ok = false;
    if (i % 3 == 0) ok = quirra::fixtures::writeJpeg(path + ".jpg", 80, 45, pixels, 1 + i % 8);
    else if (i % 3 == 1) ok = quirra::fixtures::writePng(path + ".png", 80, 45, pixels);
    else ok = quirra::fixtures::writeBmp(path + ".bmp", 80, 45, pixels);
    if (!ok) fail("cannot write picture " + path);
}

Files makeFiles(const quirra::testfiles::ScratchFolder& scratch) {
    namespace fx = quirra::fixtures;
    Files f;
    const struct {
        const char* name;
        int pages;
        double w, h;
    } decks[] = {{"talk", 12, 960, 540}, {"letter", 5, 612, 792}, {"long", 60, 400, 300}, {"one", 1, 1500, 600}};
    for (const auto& d : decks) {
        const std::string path = scratch.file(std::string(d.name) + ".pdf");
        if (!fx::writePdf(path, fx::makeDeck(d.pages, d.w, d.h))) fail("cannot write " + path);
        f.pdf.push_back(path);
    }
    const std::string locked = scratch.file("locked.pdf");
    if (quirra::testfiles::encrypt(f.pdf[0], locked, "quirra", "owner")) f.pdf.push_back(locked);
    const std::string text = scratch.file("notes.pdf");
    fx::writeBytes(text, "Minutes of the meeting\nNothing to report.\n");
    f.pdf.push_back(text);
    f.pdf.push_back(scratch.file("missing.pdf"));
    f.pdf.push_back("");

    std::filesystem::create_directories(scratch.file("shots"));
    std::filesystem::create_directories(scratch.file("empty"));
    std::filesystem::create_directories(scratch.file("demo"));
    for (int i = 1; i <= 9; ++i) writePicture(scratch.file("shots/shot" + std::to_string(i)), i);
    const std::string demo = fx::writeDemoPictures(scratch.file("demo"));
    if (demo.empty()) fail("cannot write the demo pictures");
    f.pictures = {scratch.file("shots/shot1.png"), scratch.file("shots/shot5.jpg"), demo,
                  scratch.file("empty/nothing.png"), scratch.file("gone/shot.png"), f.pdf[0], ""};
    return f;
}

// --- what the libraries and the GL context hold -----------------------------------------------

struct Library {
    const char* name;
    std::unique_ptr<PluginLibrary> lib;
    QuirraCountersFn counters = nullptr;
    QuirraCountersRecord start{};
};

QuirraCountersRecord readCounters(const Library& l) {
    QuirraCountersRecord r{};
    r.size = sizeof r;
    if (l.counters(&r) != 0) fail(std::string(l.name) + ": QuirraCounters failed");
    return r;
}

std::string countersText(const QuirraCountersRecord& r) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "slots %" PRId64 ", documents %" PRId64 ", requests %" PRId64 ", results %" PRId64
                  " (%" PRId64 " bytes), held detail bytes %" PRId64 ", worker %s",
                  r.workerSlots, r.documents, r.requests, r.results, r.resultBytes, r.heldDetailBytes,
                  r.workerBusy ? "busy" : "idle");
    return text;
}

bool atRest(const QuirraCountersRecord& now, const QuirraCountersRecord& start) {
    return now.workerSlots == start.workerSlots && now.documents == 0 && now.requests == 0 && now.results == 0 &&
           now.resultBytes == 0 && now.heldDetailBytes == 0 && !now.workerBusy;
}

// Every GL object of the context, found by name: textures with their bytes, and the counts of
// the other kinds. Names are looked at up to a bound past the highest one handed out so far.
struct GlObjects {
    int64_t textureBytes = 0;
    int textures = 0, buffers = 0, vertexArrays = 0, programs = 0, shaders = 0, framebuffers = 0,
        renderbuffers = 0, samplers = 0;
};

GLuint nameBound() {
    GLuint t = 0, b = 0;
    glGenTextures(1, &t);
    glGenBuffers(1, &b);
    glDeleteTextures(1, &t);
    glDeleteBuffers(1, &b);
    return std::max<GLuint>(65536, std::max(t, b) + 4096);
}

int64_t texelBytes(GLint format) {
    switch (format) {
        case GL_R8: return 1;
        case GL_RG8: return 2;
        case GL_RGB8: return 3;
        default: return 4;
    }
}

GlObjects scanGlObjects(bool texturesOnly) {
    GlObjects o;
    const GLuint upTo = nameBound();
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    for (GLuint n = 1; n < upTo; ++n) {
        if (!glIsTexture(n)) continue;
        ++o.textures;
        glBindTexture(GL_TEXTURE_2D, n);
        for (GLint level = 0; level < 16; ++level) {
            GLint w = 0, h = 0, format = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &format);
            if (w < 1 || h < 1) break;
            o.textureBytes += int64_t(w) * h * texelBytes(format);
        }
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (texturesOnly) return o;
    for (GLuint n = 1; n < upTo; ++n) {
        o.buffers += glIsBuffer(n);
        o.vertexArrays += glIsVertexArray(n);
        o.programs += glIsProgram(n);
        o.shaders += glIsShader(n);
        o.framebuffers += glIsFramebuffer(n);
        o.renderbuffers += glIsRenderbuffer(n);
        o.samplers += glIsSampler(n);
    }
    return o;
}

std::string objectsText(const GlObjects& o) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%d textures (%.1f MiB), %d buffers, %d vertex arrays, %d programs, %d shaders, "
                  "%d framebuffers, %d renderbuffers, %d samplers",
                  o.textures, double(o.textureBytes) / 1048576.0, o.buffers, o.vertexArrays, o.programs, o.shaders,
                  o.framebuffers, o.renderbuffers, o.samplers);
    return text;
}

bool sameObjects(const GlObjects& a, const GlObjects& b) {
    return a.textureBytes == b.textureBytes && a.textures == b.textures && a.buffers == b.buffers &&
           a.vertexArrays == b.vertexArrays && a.programs == b.programs && a.shaders == b.shaders &&
           a.framebuffers == b.framebuffers && a.renderbuffers == b.renderbuffers && a.samplers == b.samplers;
}

// VmHWM / VmRSS of /proc/self/status, in KiB.
int64_t statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::strtoll(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

// --- the instance table ------------------------------------------------------------------------

// An instance and the lock that keeps calls of the other threads away from its creation and
// destruction (a host never calls an instance while it makes or destroys it).
struct Slot {
    std::shared_mutex lock;
    std::unique_ptr<Instance> inst;
    int library = 0;  // 0 Quirra PDF, 1 Quirra Slides
    bool hidden = false;
};

struct Params {
    std::vector<uint32_t> events, numbers, texts;
    int file = -1, password = -1, transition = -1;
    std::vector<uint32_t> flips;  // Prev, Next, First, Last
    int page = -1;                 // the page or slide number
};

Params classify(const std::vector<qhost::ParamInfo>& table) {
    Params p;
    for (const auto& info : table) {
        if (info.type == abi::kTypeEvent) {
            p.events.push_back(info.index);
            for (const char* word : {"Prev ", "Next ", "First ", "Last "})
                if (info.name.rfind(word, 0) == 0) p.flips.push_back(info.index);
        } else if (info.isText) {
            p.texts.push_back(info.index);
        } else {
            p.numbers.push_back(info.index);
        }
        if (info.name == "File") p.file = int(info.index);
        if (info.name == "Password") p.password = int(info.index);
        if (info.name == "Transition") p.transition = int(info.index);
        if (info.name == "Page Number" || info.name == "Slide Number") p.page = int(info.index);
    }
    return p;
}

// A value for a number parameter: mostly within its range, now and then an option's element,
// an end, something outside or not a number at all.
float randomValue(const qhost::ParamInfo& info, std::mt19937_64& rng) {
    const int pick = int(rng() % 100);
    if (!info.elementValues.empty() && pick < 60) return info.elementValues[rng() % info.elementValues.size()];
    const float lo = info.rangeOk ? info.minimum : 0.f, hi = info.rangeOk ? info.maximum : 1.f;
    if (pick < 90) return lo + (hi - lo) * std::uniform_real_distribution<float>(0.f, 1.f)(rng);
    if (pick < 94) return pick % 2 ? lo : hi;
    if (pick < 97) return pick % 2 ? hi * 3.f + 1.f : lo - 2.f;
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()};
    return odd[rng() % 4];
}

struct Shared {
    Files files;
    Library libs[2];
    std::vector<qhost::ParamInfo> tables[2];
    Params params[2];
    Slot slots[kSlots];
    std::atomic<bool> stop{false};
    std::atomic<int64_t> parameterCalls{0}, beatCalls{0}, logSwaps{0}, logMessages{0};
};

// Points an instance at one of the files of its kind, with a password now and then.
void repoint(Shared& s, Instance& inst, int library, std::mt19937_64& rng) {
    const Params& p = s.params[library];
    const auto& list = library == 0 ? s.files.pdf : s.files.pictures;
    if (p.password >= 0 && rng() % 3 == 0)
        inst.setText(uint32_t(p.password), s.files.passwords[rng() % s.files.passwords.size()]);
    if (p.file >= 0 && !inst.setText(uint32_t(p.file), list[rng() % list.size()]))
        fail("setting the file failed");
}

// One random call of a host's user interface thread on one instance.
void parameterCall(Shared& s, Instance& inst, int library, std::mt19937_64& rng) {
    const Params& p = s.params[library];
    const auto& table = s.tables[library];
    const int pick = int(rng() % 100);
    if (pick < 35 && !p.numbers.empty()) {
        const auto& info = table[p.numbers[rng() % p.numbers.size()]];
        const float v = randomValue(info, rng);
        const bool ok = inst.setFloat(info.index, v);
        if (ok != std::isfinite(v)) fail("setting " + info.name + " to " + std::to_string(v) + (ok ? " succeeded" : " failed"));
    } else if (pick < 55 && !p.events.empty()) {
        if (!inst.fireEvent(p.events[rng() % p.events.size()])) fail("firing an event failed");
    } else if (pick < 60) {
        repoint(s, inst, library, rng);
    } else if (pick < 75) {
        const uint32_t i = uint32_t(rng() % table.size());
        const auto display = inst.getDisplay(i);
        if (!display) fail("no display text for " + table[i].name);
        if (table[i].isText) {
            inst.getText(i);
        } else if (!inst.getFloat(i)) {
            fail("no value for " + table[i].name);
        }
    } else if (pick < 85) {
        const uint32_t i = uint32_t(rng() % table.size());
        if (!inst.displayName(i)) fail("no display name for " + table[i].name);
    } else {
        inst.takeEvents();
    }
    s.parameterCalls.fetch_add(1);
}

// Runs fn(inst, library) on a random live instance, holding the slot against destruction.
template <typename Fn>
void withRandomInstance(Shared& s, std::mt19937_64& rng, Fn fn) {
    Slot& slot = s.slots[rng() % kSlots];
    std::shared_lock<std::shared_mutex> lock(slot.lock);
    if (slot.inst) fn(*slot.inst, slot.library);
}

void parameterThread(Shared& s, uint64_t seed) {
    std::mt19937_64 rng(seed);
    while (!s.stop.load()) {
        withRandomInstance(s, rng, [&](Instance& inst, int library) { parameterCall(s, inst, library, rng); });
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    }
}

void beatThread(Shared& s, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto start = Clock::now();
    float bpm = 120.f;
    while (!s.stop.load()) {
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (rng() % 500 == 0) bpm = 60.f + float(rng() % 140);
        const double bars = seconds * bpm / 240.0;
        const float phase = float(bars - std::floor(bars));
        for (Slot& slot : s.slots) {
            std::shared_lock<std::shared_mutex> lock(slot.lock);
            if (!slot.inst) continue;
            if (!slot.inst->sendBeat(bpm, phase).succeeded()) fail("beat info failed");
            if (!slot.inst->setTime(seconds).succeeded()) fail("host time failed");
            // A host's clock thread may ask for the texts it shows next to the values as well.
            const auto& table = s.tables[slot.library];
            if (!slot.inst->getDisplay(uint32_t(rng() % table.size()))) fail("no display text on the beat thread");
            s.beatCalls.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 8));
    }
}

std::atomic<int64_t>* g_logMessages = nullptr;

void countLog(char* message) {
    if (message == nullptr || message[0] == '\0') fail("an empty log message");
    else if (std::strlen(message) > 100000) fail("a log message without an end");
    g_logMessages->fetch_add(1);
}
void countLogToo(char* message) { countLog(message); }

void logThread(Shared& s, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const abi::LogCallbackFn hooks[] = {&countLog, &countLogToo, nullptr};
    while (!s.stop.load()) {
        for (Library& l : s.libs) l.lib->setLogCallbackRaw(hooks[rng() % 3]);
        s.logSwaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 3000));
    }
}

// --- the GL thread ----------------------------------------------------------------------------

struct GlThread {
    GlThread(Shared& shared, qhost::GlContext& context, uint64_t seed) : s(shared), ctx(context), rng(seed) {}

    Shared& s;
    qhost::GlContext& ctx;
    std::mt19937_64 rng;
    int64_t frames = 0, created[2] = {0, 0}, destroyed = 0, repointed = 0, flips = 0, transitions = 0;
    int live = 0, peakLive = 0;

    // A GL call of the plugin, with the host's state compared before and after.
    template <typename Call>
    bool glCall(const char* what, Call call) {
        const auto before = quirra::testgl::readHostState();
        const bool ok = call();
        const std::string changed = quirra::testgl::stateDifferences(before, quirra::testgl::readHostState());
        if (!changed.empty()) fail(std::string(what) + " changed the host's GL state:\n" + changed);
        if (!ok) fail(std::string(what) + " failed");
        return ok;
    }

    void create(Slot& slot) {
        const int library = int(rng() % 2);
        std::unique_lock<std::shared_mutex> lock(slot.lock);
        std::string error;
        glCall("creating an instance", [&] {
            slot.inst = Instance::create(*s.libs[library].lib, kWidth, kHeight, &error);
            return slot.inst != nullptr;
        });
        if (!slot.inst) {
            fail("creation: " + error);
            return;
        }
        slot.library = library;
        slot.hidden = false;
        repoint(s, *slot.inst, library, rng);
        ++created[library];
        peakLive = std::max(peakLive, ++live);
    }

    void destroy(Slot& slot) {
        std::unique_lock<std::shared_mutex> lock(slot.lock);
        if (!slot.inst) return;
        glCall("destroying an instance", [&] { return slot.inst->destroy().succeeded(); });
        slot.inst.reset();
        ++destroyed;
        --live;
    }

    void frame(Slot& slot) {
        std::shared_lock<std::shared_mutex> lock(slot.lock);
        if (!slot.inst || slot.hidden) return;
        ctx.clear(0.f, 0.f, 0.f, 0.f);
        ctx.bindHostFramebuffer();
        glCall("a frame", [&] { return slot.inst->processFrameRaw(ctx.fbo()).succeeded(); });
        ++frames;
    }

    // One step of a host's GL thread: a lifecycle or steering action, then a frame of every
    // instance it shows, in random order.
    void step() {
        Slot& slot = s.slots[rng() % kSlots];
        const int pick = int(rng() % 1000);
        if (!slot.inst) {
            if (pick < 300 || live < 2) create(slot);
        } else if (pick < 30) {
            destroy(slot);
        } else {
            std::shared_lock<std::shared_mutex> lock(slot.lock);
            const Params& p = s.params[slot.library];
            Instance& inst = *slot.inst;
            if (pick < 150) {
                repoint(s, inst, slot.library, rng);
                ++repointed;
            } else if (pick < 350) {
                inst.fireEvent(p.flips[rng() % p.flips.size()]);
                ++flips;
            } else if (pick < 420 && p.page >= 0) {
                inst.setFloat(uint32_t(p.page), randomValue(s.tables[slot.library][size_t(p.page)], rng));
                ++flips;
            } else if (pick < 520) {
                inst.setFloat(uint32_t(p.transition),
                              randomValue(s.tables[slot.library][size_t(p.transition)], rng));
                inst.fireEvent(p.flips[rng() % p.flips.size()]);
                ++transitions;
            } else if (pick < 560) {
                slot.hidden = !slot.hidden;  // a host that stops drawing a layer, or starts again
            }
        }
        int order[kSlots];
        for (int i = 0; i < kSlots; ++i) order[i] = i;
        std::shuffle(order, order + kSlots, rng);
        for (int i : order) frame(s.slots[i]);
    }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
    const char* secondsText = argc > 1 ? argv[1] : std::getenv("QUIRRA_SOAK_SECONDS");
    const char* seedText = argc > 2 ? argv[2] : std::getenv("QUIRRA_SOAK_SEED");
    if (!seedText || !*seedText) seedText = std::getenv("QUIRRA_SOAK_DEFAULT_SEED");
    const double seconds = secondsText && *secondsText ? std::atof(secondsText) : 20.0;
    const uint64_t seed = seedText && *seedText
                              ? std::strtoull(seedText, nullptr, 10)
                              : uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000007u;
    std::printf("soak: %.0f s, seed %" PRIu64 " (replay with QUIRRA_SOAK_SEED=%" PRIu64 ")\n", seconds, seed, seed);
    std::fflush(stdout);

    std::string error;
    auto ctx = qhost::GlContext::create(kWidth, kHeight, &error);
    if (!ctx) {
        std::printf("soak: no GL context: %s\n", error.c_str());
        return 1;
    }
    const quirra::testfiles::ScratchFolder scratch;
    auto shared = std::make_unique<Shared>();
    Shared& s = *shared;
    g_logMessages = &s.logMessages;
    s.files = makeFiles(scratch);

    const char* paths[2] = {QUIRRA_PLUGIN_PATH, QUIRRA_SLIDES_PATH};
    const char* names[2] = {"Quirra PDF", "Quirra Slides"};
    qhost::LoadOptions options;
    options.installLogCallback = false;  // the log thread installs its own
    options.deinitialiseOnUnload = false;
    for (int i = 0; i < 2; ++i) {
        Library& l = s.libs[i];
        l.name = names[i];
        l.lib = PluginLibrary::load(paths[i], &error, options);
        void* module = l.lib ? dlopen(paths[i], RTLD_NOW | RTLD_NOLOAD) : nullptr;
        l.counters = module ? reinterpret_cast<QuirraCountersFn>(dlsym(module, "QuirraCounters")) : nullptr;
        if (!l.lib || !l.counters) {
            std::printf("soak: cannot load %s with its counters: %s\n", paths[i], l.lib ? dlerror() : error.c_str());
            return 1;
        }
        if (!l.lib->initialise().succeeded()) fail(std::string(names[i]) + ": initialise failed");
        s.tables[i] = qhost::readParamTable(*l.lib);
        s.params[i] = classify(s.tables[i]);
        if (s.params[i].file < 0 || s.params[i].flips.size() != 4 || s.params[i].transition < 0) {
            std::printf("soak: %s: File, the four flips or Transition missing from the table\n", names[i]);
            return 1;
        }
        l.start = readCounters(l);
    }

    // A host with state of its own: unit 3 active, tight rows, a scissor box, its own blending
    // and clear colour. Every call must leave all of it as it was.
    glActiveTexture(GL_TEXTURE3);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, kWidth, kHeight);
    glBlendFunc(GL_SRC_COLOR, GL_DST_ALPHA);
    glClearColor(1.f, 0.f, 0.f, 1.f);
    const GlObjects glStart = scanGlObjects(false);

    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::thread threads[] = {std::thread(parameterThread, std::ref(s), seed + 1),
                             std::thread(beatThread, std::ref(s), seed + 2),
                             std::thread(logThread, std::ref(s), seed + 3)};
    GlThread gl(s, *ctx, seed);
    for (Slot& slot : s.slots) gl.create(slot);
    int64_t peakTextureBytes = 0;
    auto nextScan = start;
    while (Clock::now() < end) {
        const auto stepStart = Clock::now();
        gl.step();
        if (stepStart >= nextScan) {
            peakTextureBytes = std::max(peakTextureBytes, scanGlObjects(true).textureBytes - glStart.textureBytes);
            nextScan = stepStart + std::chrono::seconds(5);
        }
        std::this_thread::sleep_until(stepStart + std::chrono::milliseconds(16));
    }
    for (Slot& slot : s.slots) gl.destroy(slot);  // while the other threads still call
    s.stop.store(true);
    for (std::thread& t : threads) t.join();
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();

    // With every instance gone: each worker drops the slots and documents and comes to rest.
    QuirraCountersRecord after[2];
    const auto restDeadline = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 2; ++i) {
        after[i] = readCounters(s.libs[i]);
        while (!atRest(after[i], s.libs[i].start) && Clock::now() < restDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            after[i] = readCounters(s.libs[i]);
        }
        if (!atRest(after[i], s.libs[i].start))
            fail(std::string(names[i]) + " not back to its start: " + countersText(after[i]) + " (at the start " +
                 countersText(s.libs[i].start) + ")");
    }
    const GlObjects glEnd = scanGlObjects(false);
    if (!sameObjects(glStart, glEnd))
        fail("GL objects not back to their start: " + objectsText(glEnd) + " (at the start " + objectsText(glStart) +
             ")");
    for (Library& l : s.libs) l.lib->setLogCallbackRaw(nullptr);

    std::printf("soak: %.1f s, %d instances at most (%" PRId64 " Quirra PDF and %" PRId64
                " Quirra Slides created, %" PRId64 " destroyed), %" PRId64 " frames\n",
                ran, gl.peakLive, gl.created[0], gl.created[1], gl.destroyed, gl.frames);
    std::printf("soak: %" PRId64 " re-pointings, %" PRId64 " flips, %" PRId64 " transitions on the GL thread; %" PRId64
                " parameter calls, %" PRId64 " beat and time calls, %" PRId64 " log hook swaps, %" PRId64
                " log messages\n",
                gl.repointed, gl.flips, gl.transitions, s.parameterCalls.load(), s.beatCalls.load(), s.logSwaps.load(),
                s.logMessages.load());
    std::printf("soak: peak RSS %.1f MiB; RSS with every instance gone %.1f MiB\n", statusKiB("VmHWM") / 1024.0,
                statusKiB("VmRSS") / 1024.0);
    std::printf("soak: plugin textures at the peak %.1f MiB (sampled every 5 s); with every instance gone %.1f MiB\n",
                double(peakTextureBytes) / 1048576.0, double(glEnd.textureBytes - glStart.textureBytes) / 1048576.0);
    std::printf("soak: GL objects at the start: %s\n      and at the end:   %s\n", objectsText(glStart).c_str(),
                objectsText(glEnd).c_str());
    for (int i = 0; i < 2; ++i)
        std::printf("soak: %s worker with every instance gone: %s\n", names[i], countersText(after[i]).c_str());

    std::lock_guard<std::mutex> lock(g_failureLock);
    if (g_failureCount == 0) {
        std::printf("soak: passed (seed %" PRIu64 ")\n", seed);
        return 0;
    }
    std::printf("soak: FAILED, %" PRId64 " faults (seed %" PRIu64 "); the first:\n", g_failureCount, seed);
    for (const std::string& f : g_failures) std::printf("  - %s\n", f.c_str());
    return 1;
}
