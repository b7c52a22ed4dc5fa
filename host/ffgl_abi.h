// The FFGL 2.x binary interface as the host sees it. The host's own definitions (it includes no
// plugin source); every size and offset is pinned for x86-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qhost::abi {

// One 8-byte slot carries both the argument and the answer of plugMain, and the function code
// decides which member is meaningful. On x86-64 UIntValue overlays the low four bytes of
// PointerValue, so writing it alone leaves the upper four unspecified.
union Mixed {
    uint32_t UIntValue;
    void* PointerValue;
};

// Clearing the full slot before storing the number makes all 64 bits predictable:
// fromUInt(0xFFFFFFFF) compares equal to kFailurePointer when read as a pointer.
inline Mixed fromUInt(uint32_t v) {
    Mixed m;
    m.PointerValue = nullptr;  // the upper half is zero
    m.UIntValue = v;
    return m;
}
// The const_cast only fits the slot's type. Some calls, such as code 41 with GetRange, pass a
// struct for the plugin to fill, so the pointed-to object must really be writable there.
inline Mixed fromPointer(const void* p) {
    Mixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}
inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float bitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
// A float travels as its bits, not as a converted number: 1.0f is sent as 0x3F800000, while
// fromUInt(1) would be read back as a tiny denormal.
inline Mixed fromFloat(float f) { return fromUInt(floatBits(f)); }

constexpr uint32_t kSuccess = 0;
// Read as a float, this pattern is a NaN, so test for failure before using a number answer.
constexpr uint32_t kFailure = 0xFFFFFFFFu;
// A failed create (18) and, in common plugins, other pointer codes answer this pointer value.
constexpr uintptr_t kFailurePointer = 0x00000000FFFFFFFFull;

using PlugMainFn = Mixed (*)(uint32_t functionCode, Mixed input, void* instance);
using LogCallbackFn = void (*)(char* message);
using SetLogCallbackFn = void (*)(LogCallbackFn callback);

// uniqueId and name are fixed arrays that may have no terminating NUL; bound every read by the
// array size.
struct PluginInfo {
    uint32_t APIMajorVersion;
    uint32_t APIMinorVersion;
    char uniqueId[4];
    char name[16];
    uint32_t pluginType;
};
struct PluginExtendedInfo {
    uint32_t pluginMajor;
    uint32_t pluginMinor;
    const char* description;
    const char* about;
    uint32_t extendedDataSize;
    void* extendedDataBlock;
};
// The 8-byte alignment of Mixed puts four bytes of padding after parameterNumber. newValue holds
// float bits or a text pointer, depending on the parameter's type.
struct SetParameter {
    uint32_t parameterNumber;
    Mixed newValue;
};
struct Viewport {
    uint32_t x, y, width, height;
};
struct TextureInfo {
    uint32_t width, height, hardwareWidth, hardwareHeight, handle;
};
struct ProcessOpenGL {
    uint32_t numInputTextures;
    TextureInfo** inputTextures;
    uint32_t hostFbo;
};
struct BeatInfo {
    float bpm;
    float barPhase;
};
struct HostInfo {
    const char* name;
    const char* version;
};
struct Range {
    float min;
    float max;
};
// Used in both directions: the caller sets parameterNumber and the plugin fills range. With 4-byte
// members only, range starts at offset 4, not 8.
struct GetRange {
    uint32_t parameterNumber;
    Range range;
};
// The caller owns the memory at address. maxToWrite is kept one below the size of a zeroed buffer,
// for example 4095 for 4096 bytes, so the text stays terminated.
struct StringBuffer {
    char* address;
    uint32_t maxToWrite;
};
struct GetString {
    uint32_t parameterNumber;
    StringBuffer buffer;
};
struct Thumbnail {
    uint32_t width;
    uint32_t height;
    void* rgbaPixels;
};
struct ElementRef {
    uint32_t parameterNumber;
    uint32_t elementNumber;
};
struct SetElementValue {
    uint32_t parameterNumber;
    uint32_t elementNumber;
    Mixed value;
};
struct ParamEvent {
    uint32_t parameterNumber;
    uint64_t eventFlags;
};
// Serves two calls of code 46: the first obtains numEvents, the second passes an events array with
// room for that many.
struct GetParamEvents {
    uint32_t numEvents;
    ParamEvent* events;
};

// The pointer offsets asserted below hold only with 8-byte pointers. A changed or reordered member
// stops the build here instead of making host and plugin read different bytes.
static_assert(sizeof(void*) == 8, "the host is built for 64-bit targets");
static_assert(sizeof(Mixed) == 8);
static_assert(sizeof(PluginInfo) == 32 && offsetof(PluginInfo, APIMinorVersion) == 4 &&
              offsetof(PluginInfo, uniqueId) == 8 && offsetof(PluginInfo, name) == 12 &&
              offsetof(PluginInfo, pluginType) == 28);
static_assert(sizeof(PluginExtendedInfo) == 40 && offsetof(PluginExtendedInfo, pluginMinor) == 4 &&
              offsetof(PluginExtendedInfo, description) == 8 &&
              offsetof(PluginExtendedInfo, about) == 16 &&
              offsetof(PluginExtendedInfo, extendedDataSize) == 24 &&
              offsetof(PluginExtendedInfo, extendedDataBlock) == 32);
static_assert(sizeof(SetParameter) == 16 && offsetof(SetParameter, newValue) == 8);
static_assert(sizeof(Viewport) == 16 && offsetof(Viewport, height) == 12);
static_assert(sizeof(TextureInfo) == 20 && offsetof(TextureInfo, handle) == 16);
static_assert(sizeof(ProcessOpenGL) == 24 && offsetof(ProcessOpenGL, inputTextures) == 8 &&
              offsetof(ProcessOpenGL, hostFbo) == 16);
static_assert(sizeof(BeatInfo) == 8 && offsetof(BeatInfo, barPhase) == 4);
static_assert(sizeof(HostInfo) == 16 && offsetof(HostInfo, version) == 8);
static_assert(sizeof(Range) == 8);
static_assert(sizeof(GetRange) == 12 && offsetof(GetRange, range) == 4);
static_assert(sizeof(StringBuffer) == 16 && offsetof(StringBuffer, maxToWrite) == 8);
static_assert(sizeof(GetString) == 24 && offsetof(GetString, buffer) == 8);
static_assert(sizeof(Thumbnail) == 16 && offsetof(Thumbnail, height) == 4 &&
              offsetof(Thumbnail, rgbaPixels) == 8);
static_assert(sizeof(ElementRef) == 8 && offsetof(ElementRef, elementNumber) == 4);
static_assert(sizeof(SetElementValue) == 16 && offsetof(SetElementValue, value) == 8);
static_assert(sizeof(ParamEvent) == 16 && offsetof(ParamEvent, eventFlags) == 8);
static_assert(sizeof(GetParamEvents) == 16 && offsetof(GetParamEvents, events) == 8);

// Function codes (FFGL 2.x numbering).
enum Code : uint32_t {
    kGetInfo = 0,
    kInitialise = 1,
    kDeinitialise = 2,
    kProcessFrame = 3,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kInstantiate = 11,
    kDeinstantiate = 12,
    kGetExtendedInfo = 13,
    kProcessFrameCopy = 14,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    // The numbering jumps from 23 to 31, so the explicit value is essential; an implicit one would
    // send code 24.
    kGetNumParameterElements = 31,
    kGetParameterUsage = 32,
    kGetPluginShortName = 33,
    kInitialiseV2 = 34,
    kGetParameterElementName = 35,
    kGetParameterElementValue = 36,
    kSetParameterElementValue = 37,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetThumbnail = 42,
    kGetNumFileExtensions = 43,
    kGetFileExtension = 44,
    kGetParameterVisibility = 45,
    kGetParameterEvents = 46,
    kGetNumElementSeparators = 47,
    kGetSeparatorElementIndex = 48,
    kEnablePluginCap = 49,
    kGetParameterGroup = 50,
    kGetParameterDisplayName = 51,
};

enum ParamType : uint32_t {
    kTypeBoolean = 0,
    kTypeEvent = 1,
    kTypeRed = 2,
    kTypeGreen = 3,
    kTypeBlue = 4,
    kTypeXPos = 5,
    kTypeYPos = 6,
    kTypeStandard = 10,
    kTypeOption = 11,
    kTypeBuffer = 12,
    kTypeInteger = 13,
    kTypeFile = 14,
    kTypeText = 100,
    kTypeHue = 200,
    kTypeSaturation = 201,
    kTypeBrightness = 202,
    kTypeAlpha = 203,
};

// For these types the value slot holds a character pointer. Reading it with bitsFloat would turn
// the low half of an address into a meaningless number. The two values are far apart (14 and 100),
// so each is tested by name.
inline bool isTextType(uint32_t type) { return type == kTypeText || type == kTypeFile; }

// Each flag is a separate bit and they combine in ParamEvent::eventFlags: 5 means visibility and
// value together. Test with a mask, not with equality.
enum EventFlag : uint64_t {
    kEventVisibility = 1,
    kEventDisplayName = 2,
    kEventValue = 4,
    kEventElements = 8,
};

// These are inputs to code 10, a numbering separate from the function codes: 10 here asks for the
// minimum inputs.
enum Capability : uint32_t {
    kCap16BitVideo = 0,
    kCap24BitVideo = 1,
    kCap32BitVideo = 2,
    kCapProcessFrameCopy = 3,
    kCapProcessOpenGL = 4,
    kCapSetTime = 5,
    kCapMinInputs = 10,
    kCapMaxInputs = 11,
    kCapTopLeftTextureOrientation = 16,
};

// Zero is a real type, so a zero-initialised pluginType looks like an effect; check that code 0
// answered before relying on it.
constexpr uint32_t kPluginTypeEffect = 0;
constexpr uint32_t kPluginTypeSource = 1;
constexpr uint32_t kPluginTypeMixer = 2;

}  // namespace qhost::abi
