// The host library against a small in-process test double of an FFGL source plugin: the host
// must work with any plugin, including ones that answer failures as 0xFFFFFFFF pointers.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <glad/gl.h>

#include "ffgl_host.h"
#include "host_test_support.h"

namespace {

using namespace qhost;
namespace abi = qhost::abi;  // not the C++ runtime's abi namespace

// --- the test double --------------------------------------------------------------------------
struct FakeInstance {
    // Indexed by parameter number. Slot 1 stays unused because parameter 1 is the caption, which
    // is kept in text.
    float values[3] = {1, 0, 0.25f};
    std::string text = "abc";
    std::vector<std::pair<uint32_t, float>> sets;  // every code 8 with a float
    // One set of event flags per parameter: code 8 adds to it and code 46 clears what it has
    // reported.
    uint64_t pending[3] = {0, 0, 0};
    std::string displayName1 = "Fancy";
};

// One callback for the whole double, not one per instance or library: installing another replaces
// it.
abi::LogCallbackFn g_log = nullptr;
// What the double saw at its last code 17.
struct FrameSeen {
    int calls = 0;
    uint32_t hostFbo = 0;
    // Zero is a real framebuffer binding, so -1 stands for "no frame seen yet"; time uses -1 in
    // the same way for "no code 20 received".
    GLint boundFbo = -1;
    GLint viewport[4] = {};
    double time = -1;
} g_frame;
// Raised by code 19. It is shared by the tests in this process, so a test zeroes it before
// counting.
int g_destroyed = 0;
bool g_failCreate = false;

abi::PluginInfo g_info = {2, 1, {'F', 'A', 'K', 'E'}, {'F', 'a', 'k', 'e', ' ', 'S', 'o', 'u', 'r', 'c', 'e'}, 1};
// The names and the types below share one index, the parameter number: 0 is an option, 1 a text
// and 2 a plain number. The limit of 3 in fakePlugMain must change together with these tables.
const char* kNames[3] = {"Mode", "Caption", "Level"};
const uint32_t kTypes[3] = {11, 100, 10};
const char* kModes[2] = {"Calm", "Wild"};

abi::Mixed u(uint32_t v) { return abi::fromUInt(v); }
abi::Mixed p(const void* v) { return abi::fromPointer(v); }
// On a 64-bit machine this is not a null pointer, so a host that tests for null alone would follow
// it.
const abi::Mixed kFailPtr = abi::fromUInt(0xFFFFFFFFu);  // what SDK-based plugins answer

// Copies at most maxToWrite bytes and adds no terminator: "Levels" into a buffer of 4 arrives as
// "Leve" and still counts as success. Whoever reads the buffer has to end the text.
uint32_t copyText(const std::string& text, const abi::GetString* s) {
    if (!s || !s->buffer.address || s->buffer.maxToWrite == 0) return abi::kFailure;
    std::memcpy(s->buffer.address, text.data(), std::min<size_t>(text.size(), s->buffer.maxToWrite));
    return abi::kSuccess;
}

// The single entry point: the code selects the action, and the input is read as a number or as a
// pointer depending on that code. Codes that need an instance check it for null first. Failures
// take two forms: kFailPtr where the caller expects a pointer, kFailure where it expects a number
// or status.
abi::Mixed fakePlugMain(uint32_t code, abi::Mixed input, void* instance) {
    auto* inst = static_cast<FakeInstance*>(instance);
    // Meaningful only for codes whose input is a plain number; the codes that take a pointer do
    // not use it.
    const uint32_t n = input.UIntValue;
    switch (code) {
        case 0: return p(&g_info);
        case 4: return u(3);
        case 5: return n < 3 ? p(kNames[n]) : kFailPtr;
        case 6:
            if (n >= 3) return u(abi::kFailure);
            // The caption's default is a text and the others are floats, so the caller must know
            // the parameter's type before reading the answer.
            return n == 1 ? p("") : abi::fromFloat(n == 0 ? 1.0f : 0.25f);
        case 7: {
            if (!inst || n >= 3) return kFailPtr;
            // Static because the returned pointer must outlive the call. The next code 7 for any
            // instance overwrites it, so the host has to copy the text at once. A number shows as
            // std::to_string writes it: 1 becomes "v1.000000".
            static std::string display;
            display = n == 1 ? inst->text : "v" + std::to_string(inst->values[n]);
            return p(display.c_str());
        }
        case 8: {
            const auto* s = static_cast<const abi::SetParameter*>(input.PointerValue);
            if (!inst || !s || s->parameterNumber >= 3) return u(abi::kFailure);
            if (s->parameterNumber == 1) {
                // The text is copied into the instance, so the caller's buffer need not outlive
                // the call. A null pointer becomes an empty text.
                inst->text = s->newValue.PointerValue ? static_cast<const char*>(s->newValue.PointerValue) : "";
            } else {
                // A float travels as its bit pattern in the integer member: 0x3F800000 arrives as
                // 1.0f.
                inst->values[s->parameterNumber] = abi::bitsFloat(s->newValue.UIntValue);
                inst->sets.push_back({s->parameterNumber, abi::bitsFloat(s->newValue.UIntValue)});
                // Flags are merged, so several sets before the next code 46 give one event. The
                // caption branch adds none, which is why text changes do not appear among the
                // events.
                inst->pending[s->parameterNumber] |= abi::kEventValue;
            }
            if (g_log) {
                // The message lives on the stack, so the callback has to copy it before it
                // returns.
                char msg[] = "set";
                g_log(msg);
            }
            return u(0);
        }
        case 9:
            if (!inst || n >= 3) return u(abi::kFailure);
            // The caption's pointer leads into the instance's own string and holds until the text
            // is set again or the instance is destroyed.
            return n == 1 ? p(inst->text.c_str()) : abi::fromFloat(inst->values[n]);
        case 10: return u(n == 5 ? 1 : 0);
        case 17: {
            const auto* f = static_cast<const abi::ProcessOpenGL*>(input.PointerValue);
            if (!inst || !f) return u(abi::kFailure);
            ++g_frame.calls;
            g_frame.hostFbo = f->hostFbo;
            // The binding is asked from GL rather than taken from the struct, so a test can
            // compare the framebuffer the host announced with the one it really bound.
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &g_frame.boundFbo);
            glGetIntegerv(GL_VIEWPORT, g_frame.viewport);
            // Draw: fill the viewport with opaque green.
            glEnable(GL_SCISSOR_TEST);
            // glClear fills the whole framebuffer whatever the viewport is. With the scissor set
            // to the viewport, a viewport of 0, 10, 40, 10 turns only the upper ten of 20 rows
            // green.
            glScissor(g_frame.viewport[0], g_frame.viewport[1], g_frame.viewport[2], g_frame.viewport[3]);
            glClearColor(0, 1, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            // Clear colour and scissor test go back to GL's defaults; the framebuffer binding and
            // the viewport are left as the host set them.
            glClearColor(0, 0, 0, 0);
            return u(0);
        }
        case 20: {
            const auto* t = static_cast<const double*>(input.PointerValue);
            if (!inst || !t) return u(abi::kFailure);
            g_frame.time = *t;
            return u(0);
        }
        case 13: return kFailPtr;  // no extended info
        case 15: return n < 3 ? u(kTypes[n]) : u(abi::kFailure);
        case 18: {
            if (!input.PointerValue || g_failCreate) return kFailPtr;
            // The new instance belongs to the caller, through this pointer, until code 19 deletes
            // it.
            return p(new FakeInstance());
        }
        case 19:
            if (!inst) return u(abi::kFailure);
            delete inst;
            ++g_destroyed;
            return u(0);
        // The option has two elements and the other parameters one each, as the Elem column of the
        // formatted table shows.
        case 31: return u(n == 0 ? 2 : 1);
        case 34: return u(0);
        case 2: return u(0);
        case 35: {
            const auto* r = static_cast<const abi::ElementRef*>(input.PointerValue);
            if (!r || r->parameterNumber != 0 || r->elementNumber >= 2) return kFailPtr;
            return p(kModes[r->elementNumber]);
        }
        case 36: {
            const auto* r = static_cast<const abi::ElementRef*>(input.PointerValue);
            if (!r || r->parameterNumber != 0 || r->elementNumber >= 2) return u(abi::kFailure);
            // An element's value is what gets stored when it is chosen: "Calm" is 0 and "Wild" is
            // 1.
            return abi::fromFloat(r->elementNumber == 0 ? 0.0f : 1.0f);
        }
        case 41: {
            auto* r = static_cast<abi::GetRange*>(input.PointerValue);
            if (!r || r->parameterNumber >= 3) return u(abi::kFailure);
            // Only Level has a range other than 0 to 1, and it reaches below zero so that negative
            // minimums are covered.
            r->range = r->parameterNumber == 2 ? abi::Range{-2, 2} : abi::Range{0, 1};
            return u(0);
        }
        case 42: {
            auto* t = static_cast<abi::Thumbnail*>(input.PointerValue);
            if (!t) return u(abi::kFailure);
            t->width = 2;
            t->height = 1;
            // Without a pixel buffer the call only reports the size, 2 x 1; with one it also
            // writes both pixels.
            if (t->rgbaPixels) {
                // Red sits in the top byte of each word: 0x11223344 means red 0x11, green 0x22,
                // blue 0x33, alpha 0x44. On a little-endian machine the bytes lie in memory the
                // other way round, so the host has to unpack words, not copy bytes.
                const uint32_t words[2] = {0x11223344u, 0xAABBCCFFu};
                std::memcpy(t->rgbaPixels, words, sizeof words);
            }
            return u(0);
        }
        case 43: return u(0);
        case 45: return u(1);
        case 46: {
            auto* e = static_cast<abi::GetParamEvents*>(input.PointerValue);
            if (!inst || !e) return u(abi::kFailure);
            uint32_t pendingCount = 0;
            for (uint64_t f : inst->pending) pendingCount += f ? 1 : 0;
            // A null array asks only for the count, and the flags stay pending. With an array,
            // numEvents is its capacity on entry and the number filled on return.
            if (!e->events) {
                e->numEvents = pendingCount;
                return u(0);
            }
            uint32_t filled = 0;
            for (uint32_t i = 0; i < 3 && filled < e->numEvents; ++i) {
                if (!inst->pending[i]) continue;
                e->events[filled++] = {i, inst->pending[i]};
                // Only reported parameters are cleared; those that did not fit in the array wait
                // for the next call.
                inst->pending[i] = 0;
            }
            e->numEvents = filled;
            return u(0);
        }
        case 50: {
            const auto* s = static_cast<const abi::GetString*>(input.PointerValue);
            if (!s || s->parameterNumber >= 3) return u(abi::kFailure);
            return u(copyText(s->parameterNumber == 2 ? "Levels" : "Main", s));
        }
        case 51: {
            const auto* s = static_cast<const abi::GetString*>(input.PointerValue);
            if (!inst || !s || s->parameterNumber >= 3) return u(abi::kFailure);
            // Only the caption has a display name. For the others the call succeeds with an empty
            // text, which the host must keep apart from a failure.
            return u(copyText(s->parameterNumber == 1 ? inst->displayName1 : "", s));
        }
        default: return u(abi::kFailure);
    }
}

void fakeSetLogCallback(abi::LogCallbackFn cb) { g_log = cb; }

// Nothing is loaded from disk. Each call wraps the same two functions, so all libraries made here
// share the double's globals.
std::unique_ptr<PluginLibrary> fake() {
    return PluginLibrary::fromEntryPoints(&fakePlugMain, &fakeSetLogCallback, "fake");
}

// --- tests ------------------------------------------------------------------------------------

TEST(HostResult, FailureForms) {
    Result r;
    r.raw = abi::fromPointer(nullptr);
    EXPECT_TRUE(r.pointerFailed());
    EXPECT_EQ(r.text(), nullptr);
    r.raw = abi::fromUInt(0xFFFFFFFFu);
    EXPECT_TRUE(r.pointerFailed());
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.bits(), 0xFFFFFFFFull);
    r.raw = abi::fromPointer("x");
    EXPECT_FALSE(r.pointerFailed());
    EXPECT_STREQ(r.text(), "x");
    r.raw = abi::fromFloat(0.5f);
    EXPECT_EQ(r.asFloat(), 0.5f);
    // A float fills only the low 32 bits; the upper half must be zero or comparing whole results
    // would depend on leftovers.
    EXPECT_EQ(r.bits() >> 32, 0u);
}

TEST(HostLibrary, LoadFailures) {
    std::string error;
    EXPECT_EQ(PluginLibrary::load("/nonexistent/plugin.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    // A real library without plugMain.
    auto lib = PluginLibrary::load("libz.so.1", &error);
    // An error that mentions plugMain means the library was found and opened. Any other error
    // means the short name did not resolve, so the full path is tried.
    if (!lib && error.find("plugMain") == std::string::npos) {
        lib = PluginLibrary::load("/lib/x86_64-linux-gnu/libz.so.1", &error);
    }
    EXPECT_EQ(lib, nullptr);
    EXPECT_NE(error.find("plugMain"), std::string::npos) << error;
}

TEST(HostLibrary, InfoFromAnyPlugin) {
    auto lib = fake();
    const PluginInfoView info = readPluginInfo(*lib);
    EXPECT_TRUE(info.hasInfo);
    EXPECT_EQ(info.name, "Fake Source");
    EXPECT_EQ(info.uniqueId, "FAKE");
    EXPECT_EQ(info.apiMinor, 1u);
    EXPECT_FALSE(info.hasExtendedInfo) << "0xFFFFFFFF pointer is a failure";
    ASSERT_TRUE(info.hasThumbnail);
    // The expected bytes run red, green, blue, alpha, the order of the words from their top byte
    // down.
    EXPECT_EQ(info.thumbnailRgba(), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xFF}));
    const std::string text = formatPluginInfo(info);
    EXPECT_NE(text.find("Extended info:    (code 13 failed)"), std::string::npos) << text;
    EXPECT_NE(text.find("5  set time                      = 1"), std::string::npos) << text;
}

TEST(HostLibrary, ParamTableAndFormat) {
    auto lib = fake();
    const auto table = readParamTable(*lib);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].elementNames, (std::vector<std::string>{"Calm", "Wild"}));
    EXPECT_TRUE(table[1].isText);
    EXPECT_EQ(table[2].minimum, -2.0f);
    EXPECT_EQ(table[2].group, "Levels");
    EXPECT_EQ(findParam(table, "Level"), 2);
    // Names match regardless of case; an unknown name gives -1.
    EXPECT_EQ(findParam(table, "caption"), 1);
    EXPECT_EQ(findParam(table, "Nope"), -1);
    // The whole text is compared, so column widths count, and so does the absence of trailing
    // blanks where the last column is empty.
    EXPECT_EQ(formatParamTable(table),
              "Idx  Name     Type           Group   Default  Range    Elem  Vis  Use  Options / Extensions\n"
              "---  -------  -------------  ------  -------  -------  ----  ---  ---  --------------------\n"
              "0    Mode     option (11)    Main    1        0 .. 1   2     1    0    Calm, Wild\n"
              "1    Caption  text (100)     Main    \"\"       0 .. 1   1     1    0\n"
              "2    Level    standard (10)  Levels  0.25     -2 .. 2  1     1    0\n");
}

TEST(HostLibrary, InstanceByName) {
    auto lib = fake();
    g_destroyed = 0;
    std::string error;
    auto inst = Instance::create(*lib, 64, 32, &error);
    ASSERT_TRUE(inst) << error;
    // The handle is the double's own object, which lets the test look behind the host's calls. It
    // dangles once destroy() has run.
    auto* fi = static_cast<FakeInstance*>(inst->handle());
    // The option is chosen by its element name in another case: "wild" finds element 1, whose
    // value is 1.
    EXPECT_TRUE(inst->setValue("Mode", "wild"));
    EXPECT_EQ(fi->values[0], 1.0f);
    EXPECT_TRUE(inst->setValue("Level", "-1.5"));
    EXPECT_EQ(inst->getFloat("Level").value_or(99), -1.5f);
    EXPECT_FALSE(inst->setValue("Level", "loud"));
    EXPECT_FALSE(inst->setValue("Missing", "1"));
    EXPECT_TRUE(inst->setText("Caption", "hello"));
    EXPECT_EQ(inst->getText("Caption").value_or(""), "hello");
    EXPECT_EQ(inst->getDisplay("Caption").value_or(""), "hello");
    EXPECT_EQ(inst->displayName("Caption").value_or(""), "Fancy");
    // The fallback "x" tells the two outcomes apart: an empty name was answered, not a missing
    // one.
    EXPECT_EQ(inst->displayName("Mode").value_or("x"), "");
    // Earlier sets are dropped so that only the event's own are counted: a press at 1, then a
    // release at 0.
    fi->sets.clear();
    EXPECT_TRUE(inst->fireEvent("Level"));
    ASSERT_EQ(fi->sets.size(), 2u);
    EXPECT_EQ(fi->sets[0].second, 1.0f);
    EXPECT_EQ(fi->sets[1].second, 0.0f);
    const auto events = inst->takeEvents();
    // Level was set three times, to -1.5, 1 and 0, and Mode once. Merged flags leave one event
    // each, in parameter order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].parameterNumber, 0u);
    EXPECT_EQ(events[1].parameterNumber, 2u);
    EXPECT_EQ(eventFlagsText(events[1].eventFlags), "value");
    EXPECT_TRUE(inst->takeEvents().empty());
    EXPECT_FALSE(lib->logMessages().empty());
    // Every code 8 logs "set". Taking the messages empties the log, while logMessages() leaves it
    // as it is.
    EXPECT_EQ(lib->takeLogMessages().front(), "set");
    EXPECT_TRUE(lib->logMessages().empty());
    EXPECT_TRUE(inst->destroy().succeeded());
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_FALSE(inst->alive());
}

TEST(HostLibrary, FailedCreateIsReported) {
    auto lib = fake();
    g_failCreate = true;
    std::string error;
    EXPECT_EQ(Instance::create(*lib, 64, 32, &error), nullptr);
    // The error text has to name the failing code, 18.
    EXPECT_NE(error.find("18"), std::string::npos);
    // The flag is global, so leaving it set would make every later create fail.
    g_failCreate = false;
}

TEST(HostLibrary, EachLibraryHasItsOwnLog) {
    auto a = fake();
    auto b = fake();  // installs its own trampoline; the double keeps only the last one
    auto inst = Instance::create(*b, 8, 8);
    ASSERT_TRUE(inst);
    inst->setFloat(2u, 0.5f);
    // The single set is logged through the callback installed last, which is b's, so a's log must
    // stay empty.
    EXPECT_TRUE(a->logMessages().empty());
    EXPECT_EQ(b->logMessages().size(), 1u);
}

TEST(HostLibrary, FramesBindTheHostFramebufferAndViewport) {
    GlContext& ctx = qhost::testing::gl();
    ctx.resize(40, 20);
    auto lib = fake();
    auto inst = Instance::create(*lib, 40, 20);
    ASSERT_TRUE(inst);
    // A wrong framebuffer and viewport are set first, so the values seen in the frame can only
    // come from the host's own binding.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(1, 2, 3, 4);

    // Default: clear, bind the host FBO with the whole viewport, code 17 with hostFbo.
    g_frame = {};
    ASSERT_TRUE(inst->processFrame(ctx).succeeded());
    EXPECT_EQ(g_frame.calls, 1);
    EXPECT_EQ(g_frame.hostFbo, ctx.fbo());
    EXPECT_EQ(static_cast<uint32_t>(g_frame.boundFbo), ctx.fbo());
    EXPECT_EQ(g_frame.viewport[2], 40);
    EXPECT_EQ(g_frame.viewport[3], 20);
    EXPECT_EQ(g_frame.time, -1) << "no code 20 unless asked";
    auto px = inst->readPixels(ctx);
    ASSERT_EQ(px.size(), 40u * 20u * 4u);
    EXPECT_EQ(px[1], 255);

    // A given viewport and time; nothing after the call is changed by the host.
    FrameOptions fo;
    fo.viewportX = 0;
    fo.viewportY = 10;  // the top half in GL coordinates
    fo.viewportWidth = 40;
    fo.viewportHeight = 10;
    fo.sendTime = true;
    fo.time = 2.5;
    ASSERT_TRUE(inst->processFrame(ctx, fo).succeeded());
    EXPECT_EQ(g_frame.viewport[1], 10);
    EXPECT_EQ(g_frame.viewport[3], 10);
    EXPECT_EQ(g_frame.time, 2.5);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[1], 10) << "the host does not reset state after the plugin's frame";
    px = inst->readPixels(ctx);
    EXPECT_EQ(px[1], 255) << "top row drawn";
    // Byte 3041 is the green of the bottom-left pixel. It is 0 because the clear covers the whole
    // framebuffer, not just the viewport.
    EXPECT_EQ(px[(19 * 40) * 4 + 1], 0) << "bottom row cleared, not drawn";

    // No binding and no clear: the plugin draws into what the caller bound.
    ctx.clear(1, 0, 0, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    FrameOptions raw;
    raw.bindHostFramebuffer = false;
    raw.clearFirst = false;
    ASSERT_TRUE(inst->processFrame(ctx, raw).succeeded());
    EXPECT_EQ(g_frame.boundFbo, 0);
    GlContext::drainErrors();  // the double drew into framebuffer 0, which a surfaceless context lacks
    px = inst->readPixels(ctx);
    EXPECT_EQ(px[0], 255) << "the host FBO kept its red";
    // The previous frame left framebuffer 0 bound, so the host's is bound by hand before the raw
    // call.
    ctx.bindHostFramebuffer();
    EXPECT_TRUE(inst->processFrameRaw(ctx.fbo()).succeeded());
    // One frame with defaults, one with a viewport, one without binding and one raw, all since
    // g_frame was reset.
    EXPECT_EQ(g_frame.calls, 4);
    EXPECT_EQ(GlContext::drainErrors(), 0u);
}

TEST(HostLibrary, EventFlagsText) {
    EXPECT_EQ(eventFlagsText(0), "none");
    // Bits combine in rising order: 6 is 2 (display name) plus 4 (value). Bits without a name,
    // such as 0x30, are printed in hex.
    EXPECT_EQ(eventFlagsText(6), "display name|value");
    EXPECT_EQ(eventFlagsText(15), "visibility|display name|value|elements");
    EXPECT_EQ(eventFlagsText(0x30), "0x30");
}

TEST(HostLibrary, FormatFloat) {
    EXPECT_EQ(formatFloat(0.5f), "0.5");
    // 0.02f is not exactly 0.02, so the text has to be rounded to the short form; negative zero
    // loses its sign.
    EXPECT_EQ(formatFloat(0.02f), "0.02");
    EXPECT_EQ(formatFloat(60), "60");
    EXPECT_EQ(formatFloat(-0.0f), "0");
    EXPECT_EQ(formatFloat(0.4f), "0.4");
}

}  // namespace
