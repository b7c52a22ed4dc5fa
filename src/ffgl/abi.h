// Binary interface of FFGL 2.x hosts: the records and constants that cross plugMain.
// Plain C layout on x86-64; every size and offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ffgl {

// Defines the memory layout shared with the host: one argument word, the records it may point to,
// and the codes that say how to read both. A call carries a Mixed holding either a 32-bit number
// or a pointer, and the function code alone tells which, since nothing in the union records it.
// Records with pointers pad to 8-byte alignment, so the assertions pin the offsets the compiler
// must produce. Floats travel as their bit pattern in the low half, through floatBits and
// bitsFloat.
union Mixed {
    uint32_t UIntValue;
    void* PointerValue;
};

// Only the low 32 bits carry the number, but the host receives 8 bytes, so the pointer member is
// cleared first. Without that the upper half would be indeterminate.
inline Mixed mixedUInt(uint32_t v) {
    Mixed m;
    m.PointerValue = nullptr;  // zero the upper half
    m.UIntValue = v;
    return m;
}
// Drops const because the union has a single pointer member; whether the target may be written
// depends on the function code.
inline Mixed mixedPtr(const void* p) {
    Mixed m;
    m.PointerValue = const_cast<void*>(p);
    return m;
}

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFail = 0xFFFFFFFFu;
// The failure word as it looks when the whole 8 bytes are read as a pointer: mixedUInt(kFail)
// gives 0x00000000FFFFFFFF, not a pointer with all bits set.
constexpr uintptr_t kFailPointer = 0xFFFFFFFFu;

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

// The count is followed by 4 bytes of padding so that the pointer sits at 8, and hostFbo by 4
// more, which makes 24 bytes out of 16 used.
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

struct GetRange {
    uint32_t parameterNumber;
    Range range;
};

struct StringBuffer {
    char* address;
    uint32_t maxToWrite;
};

struct GetString {
    uint32_t parameterNumber;
    StringBuffer buffer;
};

// The plugin writes the two sizes; rgbaPixels is the host's buffer, or null when it only wants the
// sizes.
struct Thumbnail {
    uint32_t width;
    uint32_t height;
    void* rgbaPixels;
};

// Also used for file extensions, where elementNumber indexes the parameter's extension list.
struct ElementRef {
    uint32_t parameterNumber;
    uint32_t elementNumber;
};

// The new value is a float's bits in the low half of value, not a number to convert.
struct SetElementValue {
    uint32_t parameterNumber;
    uint32_t elementNumber;
    Mixed value;
};

struct ParamEvent {
    uint32_t parameterNumber;
    uint64_t eventFlags;
};

// numEvents works both ways: the capacity of events on the way in, the number written on the way
// out. With events null it returns a count only.
struct GetParamEvents {
    uint32_t numEvents;
    ParamEvent* events;
};

static_assert(sizeof(Mixed) == 8);
static_assert(sizeof(PluginInfo) == 32 && offsetof(PluginInfo, uniqueId) == 8 &&
              offsetof(PluginInfo, name) == 12 && offsetof(PluginInfo, pluginType) == 28);
static_assert(sizeof(PluginExtendedInfo) == 40 && offsetof(PluginExtendedInfo, description) == 8 &&
              offsetof(PluginExtendedInfo, about) == 16 &&
              offsetof(PluginExtendedInfo, extendedDataSize) == 24 &&
              offsetof(PluginExtendedInfo, extendedDataBlock) == 32);
static_assert(sizeof(SetParameter) == 16 && offsetof(SetParameter, newValue) == 8);
static_assert(sizeof(Viewport) == 16);
static_assert(sizeof(TextureInfo) == 20 && offsetof(TextureInfo, handle) == 16);
static_assert(sizeof(ProcessOpenGL) == 24 && offsetof(ProcessOpenGL, inputTextures) == 8 &&
              offsetof(ProcessOpenGL, hostFbo) == 16);
static_assert(sizeof(BeatInfo) == 8);
static_assert(sizeof(HostInfo) == 16 && offsetof(HostInfo, version) == 8);
static_assert(sizeof(Range) == 8);
// Range needs only 4-byte alignment, so it follows the index directly: 4 + 8 = 12. GetString below
// differs, as its buffer starts with a pointer and moves to offset 8.
static_assert(sizeof(GetRange) == 12 && offsetof(GetRange, range) == 4);
static_assert(sizeof(StringBuffer) == 16 && offsetof(StringBuffer, maxToWrite) == 8);
static_assert(sizeof(GetString) == 24 && offsetof(GetString, buffer) == 8);
static_assert(sizeof(Thumbnail) == 16 && offsetof(Thumbnail, rgbaPixels) == 8);
static_assert(sizeof(ElementRef) == 8 && offsetof(ElementRef, elementNumber) == 4);
static_assert(sizeof(SetElementValue) == 16 && offsetof(SetElementValue, value) == 8);
static_assert(sizeof(ParamEvent) == 16 && offsetof(ParamEvent, eventFlags) == 8);
static_assert(sizeof(GetParamEvents) == 16 && offsetof(GetParamEvents, events) == 8);

// Function codes answered by plugMain.
enum FunctionCode : uint32_t {
    kGetInfo = 0,
    kInitialise = 1,  // FFGL 1 initialise, not answered
    kDeinitialise = 2,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kGetExtendedInfo = 13,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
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

// The type decides how a value crosses: text and file parameters as a string pointer, the others
// as float bits.
enum ParamTypeCode : uint32_t {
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

// Single bits, so several changes of one parameter fit in one eventFlags word: a new value and new
// elements give 4 + 8 = 12.
enum EventFlag : uint64_t {
    kEventVisibility = 1,
    kEventDisplayName = 2,
    kEventValue = 4,
    kEventElements = 8,
};

enum Capability : uint32_t {
    kCapSetTime = 5,
    kCapMinInputs = 10,
    kCapMaxInputs = 11,
    kCapTopLeftTextureOrientation = 16,
};

constexpr uint32_t kPluginTypeSource = 1;

// Copies the bits instead of converting: 1.0f becomes 0x3F800000, not 1. Copying the bytes also
// avoids the undefined behaviour of a pointer cast.
inline uint32_t floatBits(float f) {
    uint32_t u;
    static_assert(sizeof u == sizeof f);
    __builtin_memcpy(&u, &f, sizeof u);
    return u;
}
inline float bitsFloat(uint32_t u) {
    float f;
    __builtin_memcpy(&f, &u, sizeof f);
    return f;
}

}  // namespace ffgl

// The host's log hook.
using FFLogCallback = void (*)(char* message);
