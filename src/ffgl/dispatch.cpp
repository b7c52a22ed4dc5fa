// plugMain: every function code the host sends, answered from the registration, the
// prototype instance or the given instance. Nothing thrown inside gets past this file.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "ffgl/abi.h"
#include "ffgl/export.h"
#include "ffgl/plugin.h"

namespace ffgl {
namespace {

// Routes a host call from plugMain through dispatch, which answers plugin-wide codes itself and
// hands the rest to prototypeQuery, tableQuery or instanceCall. registerPlugin has to come first,
// because the plugin records and the factory are read from this copy. The prototype is built by
// the first call that needs it and kept until kDeinitialise; it serves parameter questions and
// gets no GL setup here. Drawing instances are made by createInstance, belong to the host as
// opaque pointers, and end in destroyInstance. Failures come back as the failure word, or as null
// for several codes that return a pointer.
PluginRegistration g_registration{};
// Tells a filled registration from the zeroed one; until it is set, kGetInfo answers null and
// makeInstance makes nothing.
bool g_registered = false;

// Guards the g_prototype pointer and is held while the prototype is being built, so two first
// calls at once cannot build two.
std::mutex g_prototypeLock;
CFFGLPlugin* g_prototype = nullptr;

// Atomic because the host may set the hook on one thread while another is logging.
std::atomic<FFLogCallback> g_logCallback{nullptr};

// Set once the GL entry points loaded; a failed load is tried again by the next creation (the
// host may not have had a context current yet).
bool g_glLoaded = false;
// Held across the whole load, so two creations at once cannot both run the loader.
std::mutex g_glLoaderLock;

// Turns a throwing factory into null, so callers have a single failure case to handle. The caller
// owns the result.
CFFGLPlugin* makeInstance() {
    if (!g_registered || !g_registration.factory) return nullptr;
    try {
        return g_registration.factory();
    } catch (...) {
        return nullptr;
    }
}

// A failed build leaves the pointer null, so the next call tries again instead of remembering the
// failure.
CFFGLPlugin* prototype() {
    std::lock_guard<std::mutex> lock(g_prototypeLock);
    if (!g_prototype) g_prototype = makeInstance();
    return g_prototype;
}

// Takes the pointer out under the lock but deletes after releasing it, so the plugin's destructor
// never runs with the lock held. With no prototype the delete does nothing, and a later query
// builds a fresh one.
void destroyPrototype() {
    CFFGLPlugin* p;
    {
        std::lock_guard<std::mutex> lock(g_prototypeLock);
        p = g_prototype;
        g_prototype = nullptr;
    }
    delete p;
}

// Once it has succeeded the loader is not called again. A registration without a loader gives
// false, which makes instance creation fail.
bool ensureGlLoader() {
    std::lock_guard<std::mutex> lock(g_glLoaderLock);
    if (!g_glLoaded) g_glLoaded = g_registration.glLoader && g_registration.glLoader();
    return g_glLoaded;
}

Mixed fail() { return mixedUInt(kFail); }
Mixed ok() { return mixedUInt(kSuccess); }

// Decides whether a value is a string pointer or float bits. Defaults, setting and getting all ask
// here, so they agree on the form; a type added on one side only would make a pointer be read as a
// number.
bool isTextType(uint32_t type) { return type == kTypeText || type == kTypeFile; }

// Copies at most maxToWrite bytes: a 20-byte text into a 16-byte buffer gives its first 16, while
// a 5-byte text writes 5 and leaves the rest of the buffer untouched. An empty text succeeds
// without writing; a missing or zero-sized buffer fails.
uint32_t copyString(const std::string& text, const GetString* request) {
    if (!request || request->buffer.maxToWrite == 0 || !request->buffer.address) return kFail;
    size_t n = std::min<size_t>(request->buffer.maxToWrite, text.size());
    if (n) std::memcpy(request->buffer.address, text.data(), n);
    return kSuccess;
}

// Builds an instance in a fixed order: defaults first, then the GL entry points, then InitGL, so
// that InitGL already finds the parameters set. Each failure destroys the half-made instance, and
// the host gets the failure word instead of a pointer. The prototype must exist too, though its
// contents are not used here.
Mixed createInstance(const Viewport* viewport) {
    if (!viewport || !prototype()) return mixedUInt(kFail);
    CFFGLPlugin* instance = makeInstance();
    if (!instance) return mixedUInt(kFail);
    const uint32_t count = instance->GetNumParams();
    for (uint32_t i = 0; i < count; ++i) {
        const auto* info = instance->GetParamInfo(i);
        uint32_t status = isTextType(info->type) ? instance->SetTextParameter(i, info->defaultText.c_str())
                                                 : instance->SetFloatParameter(i, info->defaultValue);
        // One refused default abandons the creation. No GL has been touched yet, so deleting is
        // enough.
        if (status != kSuccess) {
            delete instance;
            return mixedUInt(kFail);
        }
    }
    // Without the entry points no GL may be called, not even to release.
    if (!ensureGlLoader()) {
        delete instance;
        return mixedUInt(kFail);
    }
    if (instance->InitGL(viewport) != kSuccess) {
        // InitGL may have failed halfway, so what it had already created is released before the
        // object goes.
        instance->DeInitGL();
        delete instance;
        return mixedUInt(kFail);
    }
    return mixedPtr(instance);
}

// Undoes creation in reverse: disconnect if still connected, release GL objects, then delete.
// DeInitGL has to come before the delete because it runs on the live object. The host's pointer is
// dead afterwards.
Mixed destroyInstance(CFFGLPlugin* instance) {
    if (instance->IsConnected()) instance->Disconnect();
    instance->DeInitGL();
    delete instance;
    return ok();
}

// Codes answered from the prototype's parameter table.
Mixed prototypeQuery(uint32_t code, Mixed input) {
    CFFGLPlugin* proto = prototype();
    // These two codes return a string pointer, so failure must be null; the failure word would
    // look like a real address to a host that tests for null.
    if (!proto) return code == kGetParameterName || code == kGetFileExtension ? mixedPtr(nullptr) : fail();
    switch (code) {
        case kGetNumParameters: return mixedUInt(proto->GetNumParams());
        case kGetParameterName: {
            const auto* p = proto->GetParamInfo(input.UIntValue);
            // Points into the parameter's own record, not to a copy, so it stays valid only while
            // that record and its name do. The text defaults and file extensions below work the
            // same way.
            return mixedPtr(p ? p->name.c_str() : nullptr);
        }
        case kGetParameterDefault: {
            const auto* p = proto->GetParamInfo(input.UIntValue);
            if (!p) return fail();
            if (isTextType(p->type)) return mixedPtr(p->defaultText.c_str());
            // A numeric default goes out as float bits: 0.5 is sent as 0x3F000000.
            return mixedUInt(floatBits(p->defaultValue));
        }
        case kGetParameterType: {
            const auto* p = proto->GetParamInfo(input.UIntValue);
            return p ? mixedUInt(p->type) : fail();
        }
        case kGetParameterUsage:
            // Usage is 0 for each parameter that exists; the lookup only separates known indices
            // from unknown ones.
            return proto->GetParamInfo(input.UIntValue) ? mixedUInt(0) : fail();
        case kGetRange: {
            auto* r = static_cast<GetRange*>(input.PointerValue);
            if (!r) return fail();
            // The host fills in parameterNumber and the answer is written into the same record,
            // which stays unchanged when the index is unknown.
            const auto* p = proto->GetParamInfo(r->parameterNumber);
            if (!p) return fail();
            r->range.min = p->rangeMin;
            r->range.max = p->rangeMax;
            return ok();
        }
        case kGetNumFileExtensions: {
            const auto* p = proto->GetParamInfo(input.UIntValue);
            return p ? mixedUInt(static_cast<uint32_t>(p->fileExtensions.size())) : fail();
        }
        case kGetFileExtension: {
            const auto* ref = static_cast<const ElementRef*>(input.PointerValue);
            if (!ref) return mixedPtr(nullptr);
            const auto* p = proto->GetParamInfo(ref->parameterNumber);
            // Valid indices run from 0 to size - 1, so a parameter without extensions answers null
            // for index 0 already.
            if (!p || ref->elementNumber >= p->fileExtensions.size()) return mixedPtr(nullptr);
            return mixedPtr(p->fileExtensions[ref->elementNumber].c_str());
        }
        case kGetNumElementSeparators:
            return proto->GetParamInfo(input.UIntValue) ? mixedUInt(0) : fail();
        case kGetSeparatorElementIndex: return fail();
        case kGetParameterGroup: {
            const auto* request = static_cast<const GetString*>(input.PointerValue);
            if (!request) return fail();
            const auto* p = proto->GetParamInfo(request->parameterNumber);
            // The text goes into the host's buffer and the returned word is only copyString's
            // status.
            return p ? mixedUInt(copyString(p->group, request)) : fail();
        }
        default: return fail();
    }
}

// Codes answered from the given instance's table, or the prototype's without one.
Mixed tableQuery(uint32_t code, Mixed input, CFFGLPlugin* instance) {
    // An instance can have changed its element values, so its own table comes first; the
    // prototype's shows the declared state.
    CFFGLPlugin* table = instance ? instance : prototype();
    if (!table) return code == kGetParameterElementName ? mixedPtr(nullptr) : fail();
    switch (code) {
        case kGetNumParameterElements: {
            const auto* p = table->GetParamInfo(input.UIntValue);
            if (!p) return fail();
            // Only options have a list to count, so one with three entries answers 3. Boolean and
            // file parameters answer 0, and the remaining types count as a single element.
            switch (p->type) {
                case kTypeOption: return mixedUInt(static_cast<uint32_t>(p->elements.size()));
                case kTypeBoolean:
                case kTypeFile: return mixedUInt(0);
                default: return mixedUInt(1);
            }
        }
        case kGetParameterElementName: {
            const auto* ref = static_cast<const ElementRef*>(input.PointerValue);
            if (!ref) return mixedPtr(nullptr);
            const auto* p = table->GetParamInfo(ref->parameterNumber);
            if (!p || ref->elementNumber >= p->elements.size()) return mixedPtr(nullptr);
            return mixedPtr(p->elements[ref->elementNumber].name.c_str());
        }
        case kGetParameterElementValue: {
            const auto* ref = static_cast<const ElementRef*>(input.PointerValue);
            float v = 0.f;
            // The value is returned in the answer itself, so an unknown parameter or element has
            // to be told apart by the failure word.
            if (!ref || !table->GetParamElementValue(ref->parameterNumber, ref->elementNumber, &v)) return fail();
            return mixedUInt(floatBits(v));
        }
        case kSetParameterElementValue: {
            // A change of values belongs to an instance; the prototype's table stays as declared.
            const auto* set = static_cast<const SetElementValue*>(input.PointerValue);
            if (!set || !instance) return fail();
            bool done = table->SetParamElementValue(set->parameterNumber, set->elementNumber,
                                                    bitsFloat(set->value.UIntValue));
            return done ? ok() : fail();
        }
        case kGetParameterVisibility:
            // Parameters are always reported visible; only an unknown index fails.
            return table->GetParamInfo(input.UIntValue) ? mixedUInt(1) : fail();
        default: return fail();
    }
}

// Codes that need an instance.
Mixed instanceCall(uint32_t code, Mixed input, CFFGLPlugin* inst) {
    // dispatch has already turned away a null instance, so inst is used here without a check.
    switch (code) {
        case kGetParameterDisplay: return mixedPtr(inst->GetParameterDisplay(input.UIntValue));
        case kSetParameter: {
            const auto* set = static_cast<const SetParameter*>(input.PointerValue);
            if (!set) return fail();
            // The type has to be known before newValue is read, because the same 8 bytes are a
            // string pointer for text and float bits otherwise. An unknown index takes the float
            // path, and the setter's status goes back to the host.
            const auto* p = inst->GetParamInfo(set->parameterNumber);
            if (p && isTextType(p->type))
                return mixedUInt(inst->SetTextParameter(set->parameterNumber,
                                                        static_cast<const char*>(set->newValue.PointerValue)));
            return mixedUInt(inst->SetFloatParameter(set->parameterNumber, bitsFloat(set->newValue.UIntValue)));
        }
        case kGetParameter: {
            const auto* p = inst->GetParamInfo(input.UIntValue);
            // 0 rather than the failure word, which a host would read as a NaN value.
            if (!p) return mixedUInt(0);
            if (isTextType(p->type)) return mixedPtr(inst->GetTextParameter(input.UIntValue));
            return mixedUInt(floatBits(inst->GetFloatParameter(input.UIntValue)));
        }
        case kProcessOpenGL: {
            const auto* frame = static_cast<const ProcessOpenGL*>(input.PointerValue);
            if (!frame) return fail();
            // A host may draw without having sent kConnect, so the first frame connects the
            // instance. The same happens on the next frame after a kDisconnect.
            if (!inst->IsConnected()) inst->Connect();
            return mixedUInt(inst->ProcessOpenGL(frame));
        }
        // Deletes inst, so nothing may use it after this call.
        case kDeinstantiateGL: return destroyInstance(inst);
        case kSetTime: {
            const auto* t = static_cast<const double*>(input.PointerValue);
            return t ? mixedUInt(inst->SetTime(*t)) : fail();
        }
        case kConnect: return mixedUInt(inst->Connect());
        case kDisconnect: return mixedUInt(inst->Disconnect());
        case kResize: return mixedUInt(inst->Resize(static_cast<const Viewport*>(input.PointerValue)));
        case kGetPluginShortName: return mixedPtr(inst->GetShortName());
        case kSetBeatInfo: {
            const auto* beat = static_cast<const BeatInfo*>(input.PointerValue);
            return beat ? mixedUInt(inst->SetBeatInfo(beat->bpm, beat->barPhase)) : fail();
        }
        case kSetHostInfo: {
            const auto* host = static_cast<const HostInfo*>(input.PointerValue);
            if (!host) return fail();
            inst->SetHostInfo(host->name, host->version);
            return ok();
        }
        case kSetSampleRate:
            inst->SetSampleRate(input.UIntValue);
            return ok();
        case kGetParameterEvents: {
            auto* request = static_cast<GetParamEvents*>(input.PointerValue);
            if (!request) return fail();
            // Without an array the host is asking how many events are waiting, and numEvents
            // carries the answer. It can then call again with an array of that size.
            if (!request->events) {
                request->numEvents = inst->TakeParamEvents(0, nullptr, nullptr, true);
                return ok();
            }
            // Read before numEvents is overwritten with the result below.
            const uint32_t capacity = request->numEvents;
            uint32_t filled = 0;
            // Fill in small batches straight into the host's array.
            uint32_t indices[64];
            uint64_t flags[64];
            // Asks for no more than still fits: with room for 150 events the batches are at most
            // 64, 64 and 22. Events beyond the capacity are not requested.
            while (filled < capacity) {
                uint32_t n = inst->TakeParamEvents(std::min<uint32_t>(64, capacity - filled), indices, flags, false);
                for (uint32_t i = 0; i < n; ++i) {
                    request->events[filled + i].parameterNumber = indices[i];
                    request->events[filled + i].eventFlags = flags[i];
                }
                filled += n;
                // An empty batch means nothing is left. Without this exit, a host array larger
                // than the number of waiting events would keep the loop running forever.
                if (n == 0) break;
            }
            request->numEvents = filled;
            return ok();
        }
        case kGetParameterDisplayName: {
            const auto* request = static_cast<const GetString*>(input.PointerValue);
            // The index is checked first, so an unknown parameter fails instead of returning a
            // name.
            if (!request || !inst->GetParamInfo(request->parameterNumber)) return fail();
            return mixedUInt(copyString(inst->GetParamDisplayName(request->parameterNumber), request));
        }
        default: return fail();
    }
}

Mixed dispatch(uint32_t code, Mixed input, CFFGLPlugin* instance) {
    switch (code) {
        // Both records are handed out by address from static storage, so the host can keep the
        // pointers while the plugin stays loaded.
        case kGetInfo: return mixedPtr(g_registered ? &g_registration.info : nullptr);
        case kGetExtendedInfo: return mixedPtr(g_registered ? &g_registration.extended : nullptr);
        case kDeinitialise:
            // Only the prototype goes; instances the host created need their own kDeinstantiateGL.
            destroyPrototype();
            return ok();
        // Builds the prototype now, so a factory that cannot work is reported at initialisation
        // and not at the first parameter query.
        case kInitialiseV2: return prototype() ? ok() : fail();
        case kGetPluginCaps: {
            CFFGLPlugin* proto = prototype();
            return proto ? mixedUInt(proto->GetCapability(input.UIntValue)) : fail();
        }
        case kGetThumbnail: {
            auto* thumb = static_cast<Thumbnail*>(input.PointerValue);
            if (!thumb) return fail();
            // The sizes are zeroed as well, so a host that ignores the status does not reserve
            // room for a picture that does not exist.
            if (!g_registration.thumbnail) {
                thumb->width = thumb->height = 0;
                return fail();
            }
            thumb->width = g_registration.thumbnailWidth;
            thumb->height = g_registration.thumbnailHeight;
            // A host can call first with null pixels to learn the size, then again with a buffer.
            // The copy takes 4 bytes a pixel, so 100 by 50 needs 20000 bytes.
            if (thumb->rgbaPixels)
                std::memcpy(thumb->rgbaPixels, g_registration.thumbnail,
                            size_t(thumb->width) * thumb->height * sizeof(uint32_t));
            return ok();
        }
        case kGetInputStatus: return fail();
        case kEnablePluginCap: return fail();
        case kInstantiateGL: return createInstance(static_cast<const Viewport*>(input.PointerValue));

        // This group ignores the instance argument, so the host can ask before it has created one.
        case kGetNumParameters:
        case kGetParameterName:
        case kGetParameterDefault:
        case kGetParameterType:
        case kGetParameterUsage:
        case kGetRange:
        case kGetNumFileExtensions:
        case kGetFileExtension:
        case kGetNumElementSeparators:
        case kGetSeparatorElementIndex:
        case kGetParameterGroup: return prototypeQuery(code, input);

        // These accept a null instance; tableQuery chooses whose table to use.
        case kGetNumParameterElements:
        case kGetParameterElementName:
        case kGetParameterElementValue:
        case kSetParameterElementValue:
        case kGetParameterVisibility: return tableQuery(code, input, instance);

        case kGetParameterDisplay:
        case kSetParameter:
        case kGetParameter:
        case kProcessOpenGL:
        case kDeinstantiateGL:
        case kSetTime:
        case kConnect:
        case kDisconnect:
        case kResize:
        case kGetPluginShortName:
        case kSetBeatInfo:
        case kSetHostInfo:
        case kSetSampleRate:
        case kGetParameterEvents:
        case kGetParameterDisplayName:
            // One check covers the whole group above. A new code that needs an instance belongs in
            // this group, or instanceCall would be reached with null.
            if (!instance) return fail();
            return instanceCall(code, input, instance);

        default: return fail();
    }
}

}  // namespace

// Keeps a copy, so the caller's struct may go away, but the thumbnail is copied as a pointer and
// its pixels must stay in place. A second call replaces the first registration; a prototype
// already built is kept.
void registerPlugin(const PluginRegistration& registration) {
    g_registration = registration;
    g_registered = true;
}

// Loads the hook once, so the test and the call use the same pointer even if the host replaces it
// in between. The cast is needed because the hook takes a non-const char*. With no hook or a null
// message nothing happens.
void logMessage(const char* message) {
    FFLogCallback callback = g_logCallback.load();
    if (callback && message) callback(const_cast<char*>(message));
}

}  // namespace ffgl

// The host knows nothing of C++ exceptions, so one leaving here would unwind into foreign code; it
// becomes the failure word instead.
FFGL_EXPORT ffgl::Mixed plugMain(uint32_t functionCode, ffgl::Mixed input, void* instance) {
    try {
        return ffgl::dispatch(functionCode, input, static_cast<CFFGLPlugin*>(instance));
    } catch (...) {
        return ffgl::mixedUInt(ffgl::kFail);
    }
}

// Passing null switches logging off, as logMessage then finds no hook to call.
FFGL_EXPORT void SetLogCallback(FFLogCallback callback) { ffgl::g_logCallback.store(callback); }
