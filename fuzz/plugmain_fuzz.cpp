// The host boundary: a byte stream read as a sequence of plugMain calls (function codes of any
// value, instance pointers, indices, floats including NaN and infinities, texts of any bytes
// and lengths, and struct pointers to buffers of exactly the declared size, so a write or read
// past what the host gave is caught) over the prototype and a few instances of both kinds.
// One offscreen OpenGL 4.1 core context (EGL, as the headless host makes it) is current
// throughout: instances are created with code 18 on viewports of any size (the folder kind,
// which this program's registration does not make, by the same steps by hand), drawn with code
// 17 into the host's framebuffer or whatever framebuffer name the input gives, with any input
// textures, and destroyed with code 19.
#include <fuzzer/FuzzedDataProvider.h>
#include <glad/gl.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/abi.h"
#include "ffgl/plugin.h"
#include "gl_context.h"
#include "shell/player.h"

extern "C" ffgl::Mixed plugMain(uint32_t functionCode, ffgl::Mixed input, void* instance);

namespace {

using namespace ffgl;

void require(bool condition) {
    if (!condition) std::abort();
}

// A string answer must be null, the failure word, or a readable NUL-terminated text.
void readAnswerText(Mixed answer) {
    const auto bits = reinterpret_cast<uintptr_t>(answer.PointerValue);
    if (bits == 0 || bits == kFailPointer) return;
    const size_t length = std::strlen(static_cast<const char*>(answer.PointerValue));
    require(length < (1u << 20));
}

float fuzzFloat(FuzzedDataProvider& in) {
    static constexpr float kSpecial[] = {0.f,
                                         -0.f,
                                         0.5f,
                                         1.f,
                                         -1.f,
                                         2.f,
                                         1e-40f,
                                         1e30f,
                                         -1e30f,
                                         std::numeric_limits<float>::quiet_NaN(),
                                         -std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::max()};
    if (in.ConsumeBool()) return in.PickValueInArray(kSpecial);
    return bitsFloat(in.ConsumeIntegral<uint32_t>());
}

double fuzzDouble(FuzzedDataProvider& in) {
    static constexpr double kSpecial[] = {0.0, 1.0, 1e9, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity()};
    if (in.ConsumeBool()) return in.PickValueInArray(kSpecial);
    return in.ConsumeFloatingPoint<double>();
}

// Parameter and element numbers: mostly near the table, sometimes anything.
uint32_t fuzzIndex(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 40) : in.ConsumeIntegral<uint32_t>();
}

// Everything a call's input points at lives here until the call returns; every block is a
// heap allocation of exactly its size.
struct Buffers {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    template <typename T>
    T* make() {
        blocks.emplace_back(new uint8_t[sizeof(T)]());
        return reinterpret_cast<T*>(blocks.back().get());
    }
    uint8_t* bytes(size_t n) {
        blocks.emplace_back(new uint8_t[n == 0 ? 1 : n]());
        return blocks.back().get();
    }
    // A NUL-terminated text of any bytes, or a path to one of the given files, or null.
    const char* text(FuzzedDataProvider& in, const std::vector<std::string>& files) {
        const int choice = in.ConsumeIntegralInRange<int>(0, 7);
        if (choice == 0) return nullptr;
        std::string s;
        if (choice == 1 && !files.empty()) {
            s = files[in.ConsumeIntegralInRange<size_t>(0, files.size() - 1)];
        } else {
            s = in.ConsumeRandomLengthString(choice == 2 ? 5000 : 200);
        }
        char* out = reinterpret_cast<char*>(bytes(s.size() + 1));
        std::memcpy(out, s.c_str(), s.size() + 1);
        return out;
    }
};

// The process's one GL context, made current on the fuzzing thread at the first call.
qhost::GlContext& glContext() {
    static qhost::GlContext* context = [] {
        setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
        setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
        std::string error;
        auto made = qhost::GlContext::create(160, 90, &error);
        if (!made) {
            std::fprintf(stderr, "fuzz_plugmain: no GL context: %s\n", error.c_str());
            std::abort();
        }
        return made.release();
    }();
    return *context;
}

// A viewport of a size a host might pass (none included), or of any size.
Viewport* fuzzViewport(FuzzedDataProvider& in, Buffers& buffers) {
    auto* viewport = buffers.make<Viewport>();
    viewport->x = in.ConsumeBool() ? 0u : in.ConsumeIntegral<uint32_t>();
    viewport->y = in.ConsumeBool() ? 0u : in.ConsumeIntegral<uint32_t>();
    viewport->width = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 320) : in.ConsumeIntegral<uint32_t>();
    viewport->height = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 180) : in.ConsumeIntegral<uint32_t>();
    return viewport;
}

Mixed fuzzInput(FuzzedDataProvider& in, uint32_t code, Buffers& buffers, CFFGLPlugin* instance,
                const std::vector<std::string>& files) {
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0) return mixedPtr(nullptr);
    switch (code) {
        case kSetParameter: {
            auto* set = buffers.make<SetParameter>();
            set->parameterNumber = fuzzIndex(in);
            const auto* info = instance ? instance->GetParamInfo(set->parameterNumber) : nullptr;
            const bool text = info ? (info->type == kTypeText || info->type == kTypeFile) : in.ConsumeBool();
            if (text) {
                set->newValue = mixedPtr(buffers.text(in, files));
            } else {
                set->newValue = mixedUInt(floatBits(fuzzFloat(in)));
            }
            return mixedPtr(set);
        }
        case kResize: {
            auto* viewport = buffers.make<Viewport>();
            viewport->x = in.ConsumeIntegral<uint32_t>();
            viewport->y = in.ConsumeIntegral<uint32_t>();
            viewport->width = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 4096) : in.ConsumeIntegral<uint32_t>();
            viewport->height = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 4096) : in.ConsumeIntegral<uint32_t>();
            return mixedPtr(viewport);
        }
        case kSetTime: {
            auto* time = buffers.make<double>();
            *time = fuzzDouble(in);
            return mixedPtr(time);
        }
        case kSetBeatInfo: {
            auto* beat = buffers.make<BeatInfo>();
            beat->bpm = fuzzFloat(in);
            beat->barPhase = fuzzFloat(in);
            return mixedPtr(beat);
        }
        case kSetHostInfo: {
            auto* host = buffers.make<HostInfo>();
            host->name = buffers.text(in, {});
            host->version = buffers.text(in, {});
            return mixedPtr(host);
        }
        case kGetRange: {
            auto* range = buffers.make<GetRange>();
            range->parameterNumber = fuzzIndex(in);
            return mixedPtr(range);
        }
        case kGetParameterElementName:
        case kGetParameterElementValue:
        case kGetFileExtension:
        case kGetSeparatorElementIndex: {
            auto* ref = buffers.make<ElementRef>();
            ref->parameterNumber = fuzzIndex(in);
            ref->elementNumber = fuzzIndex(in);
            return mixedPtr(ref);
        }
        case kSetParameterElementValue: {
            auto* set = buffers.make<SetElementValue>();
            set->parameterNumber = fuzzIndex(in);
            set->elementNumber = fuzzIndex(in);
            set->value = mixedUInt(floatBits(fuzzFloat(in)));
            return mixedPtr(set);
        }
        case kGetParameterGroup:
        case kGetParameterDisplayName: {
            auto* request = buffers.make<GetString>();
            request->parameterNumber = fuzzIndex(in);
            request->buffer.maxToWrite = in.ConsumeIntegralInRange<uint32_t>(0, 80);
            request->buffer.address = in.ConsumeIntegralInRange<int>(0, 7) == 0
                                          ? nullptr
                                          : reinterpret_cast<char*>(buffers.bytes(request->buffer.maxToWrite));
            return mixedPtr(request);
        }
        case kGetParameterEvents: {
            auto* request = buffers.make<GetParamEvents>();
            request->numEvents = in.ConsumeIntegralInRange<uint32_t>(0, 70);
            request->events = in.ConsumeBool()
                                  ? nullptr
                                  : reinterpret_cast<ParamEvent*>(buffers.bytes(request->numEvents * sizeof(ParamEvent)));
            return mixedPtr(request);
        }
        case kGetThumbnail: {
            // The host asks the size first, then passes a buffer of that many words.
            auto* thumb = buffers.make<Thumbnail>();
            Thumbnail size{};
            plugMain(kGetThumbnail, mixedPtr(&size), nullptr);
            if (in.ConsumeBool()) thumb->rgbaPixels = buffers.bytes(size_t(size.width) * size.height * 4);
            return mixedPtr(thumb);
        }
        case kProcessOpenGL: {
            // Mostly the host's framebuffer, sometimes none or a name that is no framebuffer;
            // input textures a source ignores, of any description.
            auto* frame = buffers.make<ProcessOpenGL>();
            const int target = in.ConsumeIntegralInRange<int>(0, 7);
            frame->hostFbo = target == 0 ? 0u : target == 1 ? in.ConsumeIntegral<uint32_t>() : glContext().fbo();
            frame->numInputTextures = in.ConsumeBool() ? 0u : in.ConsumeIntegralInRange<uint32_t>(0, 3);
            if (frame->numInputTextures > 0 && in.ConsumeBool()) {
                frame->inputTextures = reinterpret_cast<TextureInfo**>(
                    buffers.bytes(frame->numInputTextures * sizeof(TextureInfo*)));
                for (uint32_t i = 0; i < frame->numInputTextures; ++i) {
                    if (in.ConsumeBool()) continue;  // a null entry
                    auto* texture = buffers.make<TextureInfo>();
                    texture->width = texture->hardwareWidth = in.ConsumeIntegralInRange<uint32_t>(0, 512);
                    texture->height = texture->hardwareHeight = in.ConsumeIntegralInRange<uint32_t>(0, 512);
                    texture->handle = in.ConsumeIntegralInRange<uint32_t>(0, 64);
                    frame->inputTextures[i] = texture;
                }
            }
            return mixedPtr(frame);
        }
        case kSetSampleRate:
        case kGetPluginCaps: return mixedUInt(in.ConsumeIntegral<uint32_t>());
        default: return mixedUInt(fuzzIndex(in));
    }
}

// Paths the "File" parameter may be pointed at besides random text: seed PDFs and pictures.
std::vector<std::string> seedFiles() {
    std::vector<std::string> files;
    for (const char* name : {"deck.pdf", "mixed-sizes.pdf", "rotated.pdf", "no-kids.pdf"}) {
        files.push_back(std::string(QUIRRA_FUZZ_CORPUS_DIR "/pdf_open/") + name);
    }
    files.push_back(QUIRRA_FUZZ_CORPUS_DIR "/pdf_open");  // a folder
    files.push_back(QUIRRA_FUZZ_CORPUS_DIR "/picture/rgba.png");  // a picture in a folder of them
    files.push_back("/nonexistent/quirra/file.pdf");
    return files;
}

// A new instance in the slot: a PDF one through code 18 (null when the plugin refuses it), a
// picture-folder one made with the same steps as code 18 takes: defaults, then InitGL.
CFFGLPlugin* createInstance(FuzzedDataProvider& in, bool folder) {
    Buffers buffers;
    const Viewport* viewport = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : fuzzViewport(in, buffers);
    if (!folder) {
        const Mixed made = plugMain(kInstantiateGL, mixedPtr(viewport), nullptr);
        const auto bits = reinterpret_cast<uintptr_t>(made.PointerValue);
        require(viewport != nullptr || bits == kFailPointer);
        return bits == 0 || bits == kFailPointer ? nullptr : static_cast<CFFGLPlugin*>(made.PointerValue);
    }
    if (!viewport) return nullptr;
    auto* instance = new quirra::FolderPlugin();
    for (uint32_t i = 0; i < instance->GetNumParams(); ++i) {
        const auto* info = instance->GetParamInfo(i);
        if (info->type == kTypeText || info->type == kTypeFile) {
            instance->SetTextParameter(i, info->defaultText.c_str());
        } else {
            instance->SetFloatParameter(i, info->defaultValue);
        }
    }
    require(instance->InitGL(viewport) == kSuccess);
    return instance;
}

void destroyInstance(CFFGLPlugin*& instance) {
    require(plugMain(kDeinstantiateGL, mixedUInt(0), instance).UIntValue == kSuccess);
    instance = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> files = seedFiles();
    FuzzedDataProvider in(data, size);
    qhost::GlContext& gl = glContext();

    // Slot 0 is "no instance": the prototype answers.
    std::array<CFFGLPlugin*, 4> instances{};
    for (int call = 0; call < 200 && in.remaining_bytes() > 0; ++call) {
        const int what = in.ConsumeIntegralInRange<int>(0, 15);
        const size_t slot = in.ConsumeIntegralInRange<size_t>(0, instances.size() - 1);
        uint32_t code = what == 0 ? kInstantiateGL
                        : in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 55)
                                           : in.ConsumeIntegral<uint32_t>();
        if (code == kInstantiateGL || code == kDeinstantiateGL) {
            // Create or destroy: PDF instances in slots 1 and 2, a picture-folder one in 3 (the
            // prototype is a PDF instance: this program holds the PDF library's registration).
            // Code 19 without an instance is refused.
            if (slot == 0) {
                if (code == kDeinstantiateGL) require(plugMain(code, mixedUInt(0), nullptr).UIntValue == kFail);
            } else if (instances[slot]) {
                destroyInstance(instances[slot]);
            } else {
                instances[slot] = createInstance(in, slot == 3);
            }
            continue;
        }
        CFFGLPlugin* instance = instances[slot];
        Buffers buffers;
        const Mixed input = fuzzInput(in, code, buffers, instance, files);
        // A host binds its framebuffer and sets the viewport before each frame.
        if (code == kProcessOpenGL) gl.bindHostFramebuffer();
        const auto* events = code == kGetParameterEvents ? static_cast<const GetParamEvents*>(input.PointerValue) : nullptr;
        const uint32_t capacity = events ? events->numEvents : 0;
        const Mixed answer = plugMain(code, input, instance);
        if (events && events->events) require(events->numEvents <= capacity);

        switch (code) {
            case kGetParameterName:
            case kGetParameterDisplay:
            case kGetPluginShortName:
            case kGetParameterElementName:
            case kGetFileExtension: readAnswerText(answer); break;
            case kGetParameterDefault:
            case kGetParameter: {
                // Defaults come from the prototype, a PDF instance like those of slots 1 and 2.
                const bool sameTable = code == kGetParameter || slot != 3;
                const auto* info = instance && sameTable ? instance->GetParamInfo(input.UIntValue) : nullptr;
                if (info && (info->type == kTypeText || info->type == kTypeFile)) readAnswerText(answer);
                break;
            }
            default: break;
        }
    }
    for (CFFGLPlugin*& instance : instances)
        if (instance) destroyInstance(instance);
    plugMain(kDeinitialise, mixedUInt(0), nullptr);
    return 0;
}
