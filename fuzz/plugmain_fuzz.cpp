// The host boundary: a byte stream read as a sequence of plugMain calls (function codes of any
// value, instance pointers, indices, floats including NaN and infinities, texts of any bytes
// and lengths, and struct pointers to buffers of exactly the declared size, so a write or read
// past what the host gave is caught) over the prototype and a few instances of both kinds.
// The instances are made as the factory makes them, with their defaults, but without GL, so
// the calls that need a GL context (17, 18, 19) are never sent.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/abi.h"
#include "ffgl/plugin.h"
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

CFFGLPlugin* makeInstance(int kind) {
    quirra::Player* instance = kind == quirra::kKindFolder ? static_cast<quirra::Player*>(new quirra::FolderPlugin())
                                                           : new quirra::PdfPlugin();
    // Defaults, as plugMain sets them on a new instance.
    for (uint32_t i = 0; i < instance->GetNumParams(); ++i) {
        const auto* info = instance->GetParamInfo(i);
        if (info->type == kTypeText || info->type == kTypeFile) {
            instance->SetTextParameter(i, info->defaultText.c_str());
        } else {
            instance->SetFloatParameter(i, info->defaultValue);
        }
    }
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::string> files = seedFiles();
    FuzzedDataProvider in(data, size);

    // Slot 0 is "no instance": the prototype answers.
    std::array<CFFGLPlugin*, 4> instances{};
    for (int call = 0; call < 200 && in.remaining_bytes() > 0; ++call) {
        const int what = in.ConsumeIntegralInRange<int>(0, 15);
        const size_t slot = in.ConsumeIntegralInRange<size_t>(0, instances.size() - 1);
        if (what == 0) {
            // Create or destroy: PDF instances in slots 1 and 2, a picture-folder one in 3 (the
            // prototype is a PDF instance: this program holds the PDF library's registration).
            if (slot == 0) continue;
            if (instances[slot]) {
                instances[slot]->Disconnect();
                delete instances[slot];
                instances[slot] = nullptr;
            } else {
                instances[slot] = makeInstance(slot == 3 ? quirra::kKindFolder : quirra::kKindPdf);
            }
            continue;
        }
        uint32_t code = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 55) : in.ConsumeIntegral<uint32_t>();
        if (code == kProcessOpenGL || code == kInstantiateGL || code == kDeinstantiateGL) code = kGetInfo;
        CFFGLPlugin* instance = instances[slot];
        Buffers buffers;
        const Mixed input = fuzzInput(in, code, buffers, instance, files);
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
    for (CFFGLPlugin*& instance : instances) {
        if (!instance) continue;
        instance->Disconnect();
        delete instance;
        instance = nullptr;
    }
    plugMain(kDeinitialise, mixedUInt(0), nullptr);
    return 0;
}
