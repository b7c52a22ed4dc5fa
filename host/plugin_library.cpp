// PluginLibrary: loading, the raw plugMain call, the log hook collector.
#include <array>
#include <utility>

#include "ffgl_host.h"
#include "platform.h"

namespace qhost {
namespace {

// SetLogCallback takes a bare function pointer, so each loaded library gets one of a fixed set
// of trampolines that writes into its own slot.
constexpr int kLogSlots = 16;

// Log storage of one loaded library. The mutex covers the other two fields, so the plugin can log
// on one thread while the host reads on another.
struct LogSlot {
    std::mutex mutex;
    bool used = false;
    std::vector<std::string> messages;
};

// A function-local static is built on first use, so it does not depend on the order in which
// globals are initialised.
std::array<LogSlot, kLogSlots>& logSlots() {
    static std::array<LogSlot, kLogSlots> slots;
    return slots;
}

// The callback has no context argument, so the slot number is part of the function's type. Each N
// yields a separate function with its own address.
template <int N>
void logTrampoline(char* message) {
    LogSlot& slot = logSlots()[N];
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Copies the text, so nothing refers to the plugin's buffer after the return. A null message
    // is kept as an empty one.
    slot.messages.emplace_back(message ? message : "");
}

template <int... N>
constexpr std::array<abi::LogCallbackFn, sizeof...(N)> makeTrampolines(
    std::integer_sequence<int, N...>) {
    // Expands to logTrampoline<0>, logTrampoline<1> and so on, so the array index equals the slot
    // number.
    return {&logTrampoline<N>...};
}

const std::array<abi::LogCallbackFn, kLogSlots> kTrampolines =
    makeTrampolines(std::make_integer_sequence<int, kLogSlots>{});

std::mutex g_slotAllocLock;

// Takes the lowest free slot, or returns -1 when all 16 are in use. The library then still loads,
// only without collected messages. The allocation lock is taken before the slot lock here and in
// releaseSlot(), and that order must stay the same in both to rule out a deadlock.
int allocateSlot() {
    std::lock_guard<std::mutex> lock(g_slotAllocLock);
    for (int i = 0; i < kLogSlots; ++i) {
        LogSlot& slot = logSlots()[static_cast<size_t>(i)];
        std::lock_guard<std::mutex> slotLock(slot.mutex);
        if (!slot.used) {
            slot.used = true;
            slot.messages.clear();
            return i;
        }
    }
    return -1;
}

void releaseSlot(int i) {
    // Accepts the -1 of a failed allocation, so the destructor needs no test.
    if (i < 0) return;
    std::lock_guard<std::mutex> lock(g_slotAllocLock);
    LogSlot& slot = logSlots()[static_cast<size_t>(i)];
    std::lock_guard<std::mutex> slotLock(slot.mutex);
    slot.used = false;
    slot.messages.clear();
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::load(const std::string& path, std::string* error,
                                                   const LoadOptions& options) {
    std::string localError;
    if (!error) error = &localError;
    void* module = platform::openLibrary(path, error);
    if (!module) return nullptr;
    void* plugMain = platform::findSymbol(module, "plugMain");
    if (!plugMain) {
        *error = "the library exports no plugMain";
        // No PluginLibrary owns the module yet, so it is closed by hand. Once module_ is set, the
        // destructor does it.
        platform::closeLibrary(module);
        return nullptr;
    }
    std::unique_ptr<PluginLibrary> lib(new PluginLibrary());
    lib->path_ = path;
    lib->module_ = module;
    lib->options_ = options;
    lib->plugMain_ = reinterpret_cast<abi::PlugMainFn>(plugMain);
    // This export is optional. Without it the pointer is null and installLogCallback() returns
    // false.
    lib->setLogCallback_ =
        reinterpret_cast<abi::SetLogCallbackFn>(platform::findSymbol(module, "SetLogCallback"));
    lib->logSlot_ = allocateSlot();
    if (options.installLogCallback) lib->installLogCallback();
    return lib;
}

// Wraps entry points already present in the process, so no module is opened and name takes the
// place of the path.
std::unique_ptr<PluginLibrary> PluginLibrary::fromEntryPoints(abi::PlugMainFn plugMain,
                                                              abi::SetLogCallbackFn setLogCallback,
                                                              const std::string& name,
                                                              const LoadOptions& options) {
    if (!plugMain) return nullptr;
    std::unique_ptr<PluginLibrary> lib(new PluginLibrary());
    lib->path_ = name;
    lib->options_ = options;
    lib->plugMain_ = plugMain;
    lib->setLogCallback_ = setLogCallback;
    lib->logSlot_ = allocateSlot();
    if (options.installLogCallback) lib->installLogCallback();
    return lib;
}

// The order matters. Deinitialising and clearing the callback both run plugin code, so the module
// is closed last. The callback goes before the slot is released, so that a late message cannot
// land in a slot already handed to another library.
PluginLibrary::~PluginLibrary() {
    if (initialised_ && options_.deinitialiseOnUnload) deinitialise();
    if (setLogCallback_) setLogCallback_(nullptr);
    releaseSlot(logSlot_);
    platform::closeLibrary(module_);
}

Result PluginLibrary::call(uint32_t code, abi::Mixed input, void* instance) const {
    Result r;
    r.raw = plugMain_(code, input, instance);
    return r;
}

bool PluginLibrary::installLogCallback() {
    if (!setLogCallback_ || logSlot_ < 0) return false;
    setLogCallback_(kTrampolines[static_cast<size_t>(logSlot_)]);
    return true;
}

// Replaces the trampoline, so messages no longer reach logMessages() until installLogCallback() is
// called again.
bool PluginLibrary::setLogCallbackRaw(abi::LogCallbackFn callback) {
    if (!setLogCallback_) return false;
    setLogCallback_(callback);
    return true;
}

std::vector<std::string> PluginLibrary::logMessages() const {
    if (logSlot_ < 0) return {};
    LogSlot& slot = logSlots()[static_cast<size_t>(logSlot_)];
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.messages;
}

std::vector<std::string> PluginLibrary::takeLogMessages() {
    if (logSlot_ < 0) return {};
    LogSlot& slot = logSlots()[static_cast<size_t>(logSlot_)];
    std::lock_guard<std::mutex> lock(slot.mutex);
    std::vector<std::string> out;
    // Swapping under the lock empties the slot in one step, so a message logged meanwhile falls
    // into this batch or the next and is not lost.
    out.swap(slot.messages);
    return out;
}

Result PluginLibrary::deinitialise() {
    Result r = callUInt(abi::kDeinitialise, 0);
    // Cleared whatever the plugin answers, so the destructor does not deinitialise a second time.
    initialised_ = false;
    return r;
}

Result PluginLibrary::initialise() {
    Result r = callUInt(abi::kInitialiseV2, 0);
    // Set on success only, so the destructor does not deinitialise a plugin that refused to start.
    if (r.succeeded()) initialised_ = true;
    return r;
}

Result PluginLibrary::setParameterFloat(uint32_t i, float v, void* inst) const {
    abi::SetParameter p{};
    p.parameterNumber = i;
    p.newValue = abi::fromFloat(v);
    return setParameter(&p, inst);
}

Result PluginLibrary::setParameterText(uint32_t i, const char* utf8, void* inst) const {
    abi::SetParameter p{};
    p.parameterNumber = i;
    // Passes the caller's own pointer, which must stay valid until the call returns.
    p.newValue = abi::fromPointer(utf8);
    return setParameter(&p, inst);
}

std::optional<std::string> PluginLibrary::readGetString(uint32_t code, uint32_t index, void* inst,
                                                        uint32_t bufferSize) const {
    // Fewer than two bytes leave no room for a character and its terminator.
    if (bufferSize < 2) return std::nullopt;
    std::vector<char> buffer(bufferSize, '\0');
    abi::GetString request{};
    request.parameterNumber = index;
    request.buffer.address = buffer.data();
    // The buffer starts zeroed and the plugin is offered one byte less, for example 255 of 256.
    // The last byte therefore stays zero and ends the string even if the plugin writes no
    // terminator.
    request.buffer.maxToWrite = bufferSize - 1;
    if (!callPointer(code, &request, inst).succeeded()) return std::nullopt;
    return std::string(buffer.data());
}

}  // namespace qhost
