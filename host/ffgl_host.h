// The headless FFGL host library: loads any FFGL 2 source plugin and drives it through
// plugMain. Generic: nothing here knows the Quirra plugin.
//
//   PluginLibrary  - the loaded module: plugMain, SetLogCallback, one typed wrapper per function
//                    code 0..51 returning the raw 64-bit answer (Result), the collected log.
//   PluginInfoView - identity, extended info, capabilities, thumbnail (readPluginInfo).
//   ParamInfo      - one row of the parameter table (readParamTable, formatParamTable).
//   Instance       - an instance made with code 18: parameters by index or by name, events,
//                    display names, beats, frames into the host framebuffer, destroy (code 19).
//
// The GL side (Instance::processFrame, readPixels) needs a current context, see gl_context.h;
// it exists where QHOST_HAVE_GL is 1 (Linux).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ffgl_abi.h"

#ifndef QHOST_HAVE_GL
#define QHOST_HAVE_GL 0
#endif

namespace qhost {

class GlContext;

// The raw answer of plugMain with ways to read it.
struct Result {
    abi::Mixed raw{};

    uint32_t status() const { return raw.UIntValue; }
    bool succeeded() const { return raw.UIntValue == abi::kSuccess; }
    bool failed() const { return raw.UIntValue == abi::kFailure; }  // status 0xFFFFFFFF
    float asFloat() const { return abi::bitsFloat(raw.UIntValue); }
    void* pointer() const { return raw.PointerValue; }
    uint64_t bits() const { return reinterpret_cast<uintptr_t>(raw.PointerValue); }
    // A pointer answer that a host must treat as failure: null or 0x00000000FFFFFFFF.
    bool pointerFailed() const {
        return raw.PointerValue == nullptr ||
               reinterpret_cast<uintptr_t>(raw.PointerValue) == abi::kFailurePointer;
    }
    // The pointer as a C string, or null when pointerFailed().
    const char* text() const {
        return pointerFailed() ? nullptr : static_cast<const char*>(raw.PointerValue);
    }
};

struct LoadOptions {
    bool installLogCallback = true;  // SetLogCallback(collector) right after loading
    bool deinitialiseOnUnload = true;  // code 2 in the destructor if code 34 was sent
};

class PluginLibrary {
public:
    // Loads the module and resolves plugMain (required) and SetLogCallback (optional).
    static std::unique_ptr<PluginLibrary> load(const std::string& path, std::string* error = nullptr,
                                               const LoadOptions& options = {});
    // Wraps entry points that are already in the process (a plugin linked statically, or a
    // test double); nothing is loaded or unloaded. setLogCallback may be null.
    static std::unique_ptr<PluginLibrary> fromEntryPoints(abi::PlugMainFn plugMain,
                                                          abi::SetLogCallbackFn setLogCallback,
                                                          const std::string& name,
                                                          const LoadOptions& options = {});
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return path_; }
    abi::PlugMainFn plugMainFunction() const { return plugMain_; }
    bool hasSetLogCallback() const { return setLogCallback_ != nullptr; }

    // Raw plugMain.
    Result call(uint32_t code, abi::Mixed input, void* instance = nullptr) const;
    Result callUInt(uint32_t code, uint32_t input, void* instance = nullptr) const {
        return call(code, abi::fromUInt(input), instance);
    }
    Result callPointer(uint32_t code, const void* input, void* instance = nullptr) const {
        return call(code, abi::fromPointer(input), instance);
    }

    // --- log hook -------------------------------------------------------------------------
    // Installs this library's collector (each library gets its own callback function), or null.
    bool installLogCallback();
    bool setLogCallbackRaw(abi::LogCallbackFn callback);  // SetLogCallback(callback) as given
    std::vector<std::string> logMessages() const;          // copy of what was collected
    std::vector<std::string> takeLogMessages();            // and clear

    // --- one wrapper per function code; input as FFGL passes it, raw answer back ------------
    Result getInfo() const { return callUInt(abi::kGetInfo, 0); }                        // 0
    Result initialiseV1() const { return callUInt(abi::kInitialise, 0); }                // 1
    Result deinitialise();                                                                // 2
    Result getNumParameters(void* inst = nullptr) const {                                // 4
        return callUInt(abi::kGetNumParameters, 0, inst);
    }
    Result getParameterName(uint32_t i, void* inst = nullptr) const {                    // 5
        return callUInt(abi::kGetParameterName, i, inst);
    }
    Result getParameterDefault(uint32_t i, void* inst = nullptr) const {                 // 6
        return callUInt(abi::kGetParameterDefault, i, inst);
    }
    Result getParameterDisplay(uint32_t i, void* inst) const {                           // 7
        return callUInt(abi::kGetParameterDisplay, i, inst);
    }
    Result setParameter(const abi::SetParameter* p, void* inst) const {                  // 8
        return callPointer(abi::kSetParameter, p, inst);
    }
    Result setParameterFloat(uint32_t i, float v, void* inst) const;                     // 8
    Result setParameterText(uint32_t i, const char* utf8, void* inst) const;             // 8
    Result getParameter(uint32_t i, void* inst) const {                                  // 9
        return callUInt(abi::kGetParameter, i, inst);
    }
    Result getPluginCaps(uint32_t cap, void* inst = nullptr) const {                     // 10
        return callUInt(abi::kGetPluginCaps, cap, inst);
    }
    Result getExtendedInfo() const { return callUInt(abi::kGetExtendedInfo, 0); }        // 13
    Result getParameterType(uint32_t i, void* inst = nullptr) const {                    // 15
        return callUInt(abi::kGetParameterType, i, inst);
    }
    Result getInputStatus(uint32_t input, void* inst) const {                            // 16
        return callUInt(abi::kGetInputStatus, input, inst);
    }
    Result processOpenGL(const abi::ProcessOpenGL* p, void* inst) const {                // 17
        return callPointer(abi::kProcessOpenGL, p, inst);
    }
    Result instantiateGL(const abi::Viewport* vp) const {                                // 18
        return callPointer(abi::kInstantiateGL, vp, nullptr);
    }
    Result deinstantiateGL(void* inst) const {                                           // 19
        return callUInt(abi::kDeinstantiateGL, 0, inst);
    }
    Result setTime(const double* seconds, void* inst) const {                            // 20
        return callPointer(abi::kSetTime, seconds, inst);
    }
    Result connect(void* inst) const { return callUInt(abi::kConnect, 0, inst); }        // 21
    Result disconnect(void* inst) const { return callUInt(abi::kDisconnect, 0, inst); }  // 22
    Result resize(const abi::Viewport* vp, void* inst) const {                           // 23
        return callPointer(abi::kResize, vp, inst);
    }
    Result getNumParameterElements(uint32_t i, void* inst = nullptr) const {             // 31
        return callUInt(abi::kGetNumParameterElements, i, inst);
    }
    Result getParameterUsage(uint32_t i, void* inst = nullptr) const {                   // 32
        return callUInt(abi::kGetParameterUsage, i, inst);
    }
    Result getPluginShortName(void* inst = nullptr) const {                              // 33
        return callUInt(abi::kGetPluginShortName, 0, inst);
    }
    Result initialise();                                                                  // 34
    Result getParameterElementName(const abi::ElementRef* r, void* inst = nullptr) const {  // 35
        return callPointer(abi::kGetParameterElementName, r, inst);
    }
    Result getParameterElementValue(const abi::ElementRef* r, void* inst = nullptr) const {  // 36
        return callPointer(abi::kGetParameterElementValue, r, inst);
    }
    Result setParameterElementValue(const abi::SetElementValue* v, void* inst = nullptr) const {
        return callPointer(abi::kSetParameterElementValue, v, inst);                     // 37
    }
    Result setBeatInfo(const abi::BeatInfo* b, void* inst) const {                       // 38
        return callPointer(abi::kSetBeatInfo, b, inst);
    }
    Result setHostInfo(const abi::HostInfo* h, void* inst = nullptr) const {             // 39
        return callPointer(abi::kSetHostInfo, h, inst);
    }
    Result setSampleRate(uint32_t rate, void* inst = nullptr) const {                    // 40
        return callUInt(abi::kSetSampleRate, rate, inst);
    }
    Result getRange(abi::GetRange* r, void* inst = nullptr) const {                      // 41
        return callPointer(abi::kGetRange, r, inst);
    }
    Result getThumbnail(abi::Thumbnail* t) const {                                       // 42
        return callPointer(abi::kGetThumbnail, t, nullptr);
    }
    Result getNumFileExtensions(uint32_t i, void* inst = nullptr) const {                // 43
        return callUInt(abi::kGetNumFileExtensions, i, inst);
    }
    Result getFileExtension(const abi::ElementRef* r, void* inst = nullptr) const {      // 44
        return callPointer(abi::kGetFileExtension, r, inst);
    }
    Result getParameterVisibility(uint32_t i, void* inst = nullptr) const {              // 45
        return callUInt(abi::kGetParameterVisibility, i, inst);
    }
    Result getParameterEvents(abi::GetParamEvents* e, void* inst) const {                // 46
        return callPointer(abi::kGetParameterEvents, e, inst);
    }
    Result getNumElementSeparators(uint32_t i, void* inst = nullptr) const {             // 47
        return callUInt(abi::kGetNumElementSeparators, i, inst);
    }
    Result getSeparatorElementIndex(const abi::ElementRef* r, void* inst = nullptr) const {  // 48
        return callPointer(abi::kGetSeparatorElementIndex, r, inst);
    }
    Result enablePluginCap(uint32_t cap, void* inst) const {                             // 49
        return callUInt(abi::kEnablePluginCap, cap, inst);
    }
    Result getParameterGroup(abi::GetString* s, void* inst = nullptr) const {            // 50
        return callPointer(abi::kGetParameterGroup, s, inst);
    }
    Result getParameterDisplayName(abi::GetString* s, void* inst) const {                // 51
        return callPointer(abi::kGetParameterDisplayName, s, inst);
    }

    // --- conveniences on top of the wrappers ----------------------------------------------
    // Copies a code-50/51 text through a zeroed buffer of bufferSize bytes (maxToWrite is one
    // less, so the text stays terminated). Empty optional when the call fails.
    std::optional<std::string> readGetString(uint32_t code, uint32_t index, void* inst,
                                             uint32_t bufferSize = 4096) const;
    bool initialised() const { return initialised_; }

private:
    PluginLibrary() = default;
    std::string path_;
    void* module_ = nullptr;
    abi::PlugMainFn plugMain_ = nullptr;
    abi::SetLogCallbackFn setLogCallback_ = nullptr;
    int logSlot_ = -1;
    bool initialised_ = false;
    LoadOptions options_;
};

// --- identity ---------------------------------------------------------------------------------
struct CapabilityAnswer {
    uint32_t code;
    uint32_t answer;
};

struct PluginInfoView {
    bool hasInfo = false;  // code 0 answered a pointer
    uint32_t apiMajor = 0, apiMinor = 0;
    std::string uniqueId;  // the 4 bytes, as they are
    std::string name;      // up to 16 bytes, cut at the first NUL
    uint32_t pluginType = 0;

    bool hasExtendedInfo = false;  // code 13 answered a pointer
    uint32_t pluginMajor = 0, pluginMinor = 0;
    std::string description, about;
    uint32_t extendedDataSize = 0;
    bool hasExtendedDataBlock = false;

    std::vector<CapabilityAnswer> capabilities;  // codes 0-5, 10, 11, 16 (code 10)

    bool hasThumbnail = false;  // code 42 succeeded with a non-empty size
    uint32_t thumbnailWidth = 0, thumbnailHeight = 0;
    std::vector<uint32_t> thumbnailWords;  // as the plugin wrote them
    // The thumbnail as RGBA8 bytes (R from bits 24-31 ... A from bits 0-7), rows from the top.
    std::vector<uint8_t> thumbnailRgba() const;
};

PluginInfoView readPluginInfo(const PluginLibrary& lib, bool withThumbnail = true);
std::string pluginTypeName(uint32_t type);
std::string capabilityName(uint32_t code);
std::string formatPluginInfo(const PluginInfoView& info);  // deterministic text block

// --- parameter table --------------------------------------------------------------------------
struct ParamInfo {
    uint32_t index = 0;
    std::string name;
    bool typeOk = false;
    uint32_t type = 0;
    bool isText = false;  // type 100 or 14
    bool defaultOk = false;
    float defaultValue = 0;  // number parameters
    std::string defaultText;  // text and file parameters
    bool rangeOk = false;
    float minimum = 0, maximum = 1;
    std::string group;  // code 50; empty when it fails
    bool groupOk = false;
    uint32_t numElements = 0;  // code 31 (0 when it fails)
    std::vector<std::string> elementNames;  // code 35 per element (option parameters)
    std::vector<float> elementValues;       // code 36 per element
    std::vector<std::string> fileExtensions;  // codes 43/44
    uint32_t visibility = 1;                  // code 45
    uint32_t usage = 0;                       // code 32
    uint32_t numSeparators = 0;               // code 47
};

std::vector<ParamInfo> readParamTable(const PluginLibrary& lib, void* instance = nullptr);
std::string paramTypeName(uint32_t type);
std::string formatFloat(float v);  // shortest text that reads back to the same float
std::string formatParamTable(const std::vector<ParamInfo>& table);  // aligned text table
// Index of the parameter with this name (exact, then case-insensitive), or -1.
int findParam(const std::vector<ParamInfo>& table, const std::string& name);

// --- instance ---------------------------------------------------------------------------------
struct FrameOptions {
    bool bindHostFramebuffer = true;  // bind the host FBO and set the viewport before code 17
    int viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;  // 0 = whole FBO
    bool clearFirst = true;  // clear the host FBO (state restored) before the frame
    float clearColor[4] = {0, 0, 0, 0};
    bool sendTime = false;   // code 20 with `time` before the frame
    double time = 0;
};

class Instance {
public:
    // Code 34 if not yet sent, then code 18 with viewport {0, 0, width, height}. The parameter
    // table is read (with this instance) for lookups by name. Needs a current GL context.
    static std::unique_ptr<Instance> create(PluginLibrary& lib, int width, int height,
                                            std::string* error = nullptr);
    ~Instance();  // destroy() if still alive
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void* handle() const { return handle_; }
    PluginLibrary& library() const { return lib_; }
    bool alive() const { return handle_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    Result destroy();  // code 19; the handle is forgotten either way

    const std::vector<ParamInfo>& params() const { return params_; }
    void refreshParams();          // re-read the table (after option-element events, say)
    int indexOf(const std::string& name) const { return findParam(params_, name); }
    const ParamInfo* param(const std::string& name) const;

    // Setting. By name: false when the name is unknown or the plugin fails.
    bool setFloat(uint32_t index, float value);
    bool setFloat(const std::string& name, float value);
    bool setText(uint32_t index, const std::string& utf8);
    bool setText(const std::string& name, const std::string& utf8);
    // Text/file parameters take the text; option parameters take an option name or a number;
    // booleans take on/off/true/false or a number; everything else a number.
    bool setValue(const std::string& name, const std::string& value, std::string* error = nullptr);
    bool fireEvent(uint32_t index);  // value 1, then 0
    bool fireEvent(const std::string& name);

    // Reading.
    std::optional<std::string> getDisplay(uint32_t index) const;  // code 7
    std::optional<std::string> getDisplay(const std::string& name) const;
    std::optional<float> getFloat(uint32_t index) const;  // code 9, number parameters
    std::optional<float> getFloat(const std::string& name) const;
    std::optional<std::string> getText(uint32_t index) const;  // code 9, text parameters
    std::optional<std::string> getText(const std::string& name) const;
    std::optional<std::string> displayName(uint32_t index) const;  // code 51
    std::optional<std::string> displayName(const std::string& name) const;

    // Code 46: asks for the count, then fills a buffer of that many. Empty on failure.
    std::vector<abi::ParamEvent> takeEvents();

    Result sendBeat(float bpm, float barPhase);  // code 38
    Result setTime(double seconds);              // code 20
    Result resize(int width, int height);        // code 23 (the GL framebuffer is the caller's)
    Result connect();                            // 21
    Result disconnect();                         // 22

#if QHOST_HAVE_GL
    // A frame: optionally clear the host FBO, optionally bind it with the viewport, then code 17
    // with {0 inputs, null, hostFbo = ctx.fbo()}. Nothing is changed after the call, so GL
    // state left by the plugin stays visible.
    Result processFrame(GlContext& ctx, const FrameOptions& options = {});
    // Only code 17, with the given hostFbo, against whatever is bound now.
    Result processFrameRaw(uint32_t hostFbo);
    std::vector<uint8_t> readPixels(const GlContext& ctx) const;  // RGBA8, rows from the top
#endif

private:
    Instance(PluginLibrary& lib) : lib_(lib) {}
    PluginLibrary& lib_;
    void* handle_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<ParamInfo> params_;
};

// Event flags as text: "visibility|display name|value|elements" (unknown bits in hex).
std::string eventFlagsText(uint64_t flags);

}  // namespace qhost
