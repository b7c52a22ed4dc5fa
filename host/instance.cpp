// Instance: code 18 to code 19, parameters by index and by name, events, beats.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "ffgl_host.h"

namespace qhost {
namespace {

// Drives one plugin instance from instantiation to deinstantiation. create() initialises the
// library when needed, gets the handle and reads the parameter table, and later calls pass that
// handle to the library wrappers. Overloads taking a name look it up in the cached table and
// forward to the overload taking an index, while setValue() uses the table to decide how a piece
// of text is to be sent. The table is a snapshot, so refreshParams() must run before changes in
// the plugin's parameter list show up here.
std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and UTF-8 bytes are negative where
    // char is signed, hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts text only when the whole of it is one number. " +0.5 " gives 0.5, while "0.5x" and an
// empty string fail and leave *out untouched.
bool parseFloat(const std::string& text, float* out) {
    std::string s = text;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
    // from_chars takes a leading minus but not a plus, so the plus is skipped by hand.
    if (start < s.size() && s[start] == '+') ++start;
    if (start >= s.size()) return false;
    float v = 0;
    auto res = std::from_chars(s.data() + start, s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    *out = v;
    return true;
}

}  // namespace

std::unique_ptr<Instance> Instance::create(PluginLibrary& lib, int width, int height,
                                           std::string* error) {
    std::string localError;
    // Pointing at a local string lets the failure paths write *error without a null check.
    if (!error) error = &localError;
    if (width <= 0 || height <= 0) {
        *error = "invalid viewport size";
        return nullptr;
    }
    if (!lib.initialised()) {
        const Result init = lib.initialise();
        if (!init.succeeded()) {
            *error = "code 34 (initialise) failed";
            return nullptr;
        }
    }
    abi::Viewport vp{0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const Result created = lib.instantiateGL(&vp);
    // The answer is a handle and not a status, so it needs the pointer form of the failure test.
    if (created.pointerFailed()) {
        *error = "code 18 (instantiate) failed";
        return nullptr;
    }
    // The handle gets an owner before the table is read. If that read throws, the destructor still
    // deinstantiates it.
    std::unique_ptr<Instance> inst(new Instance(lib));
    inst->handle_ = created.pointer();
    inst->width_ = width;
    inst->height_ = height;
    inst->params_ = readParamTable(lib, inst->handle_);
    return inst;
}

Instance::~Instance() {
    if (handle_) destroy();
}

// Clears handle_ after the call, so a second destroy() or the destructor does not reach the plugin
// again. Without a handle the answer is a prepared kFailure.
Result Instance::destroy() {
    Result r;
    r.raw = abi::fromUInt(abi::kFailure);
    if (!handle_) return r;
    r = lib_.deinstantiateGL(handle_);
    handle_ = nullptr;
    return r;
}

void Instance::refreshParams() { params_ = readParamTable(lib_, handle_); }

// The result points into params_, so a refreshParams() call invalidates it. Null means no such
// name.
const ParamInfo* Instance::param(const std::string& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : &params_[static_cast<size_t>(i)];
}

bool Instance::setFloat(uint32_t index, float value) {
    return lib_.setParameterFloat(index, value, handle_).succeeded();
}
bool Instance::setFloat(const std::string& name, float value) {
    const int i = indexOf(name);
    // The sign test comes first, because -1 cast to uint32_t would become a huge index.
    return i >= 0 && setFloat(static_cast<uint32_t>(i), value);
}
bool Instance::setText(uint32_t index, const std::string& utf8) {
    return lib_.setParameterText(index, utf8.c_str(), handle_).succeeded();
}
bool Instance::setText(const std::string& name, const std::string& utf8) {
    const int i = indexOf(name);
    return i >= 0 && setText(static_cast<uint32_t>(i), utf8);
}

// Tries the readings of the text in a fixed order: plain text, option element name, on/off word,
// number. For an option whose element "Soft" has the value 2, both "soft" and "2" send 2.0.
// Numbers are not compared with the range or the element values.
bool Instance::setValue(const std::string& name, const std::string& value, std::string* error) {
    std::string localError;
    if (!error) error = &localError;
    const ParamInfo* p = param(name);
    if (!p) {
        *error = "no parameter named \"" + name + "\"";
        return false;
    }
    // A text parameter takes the string unparsed, so "1.0" arrives as three characters.
    if (p->isText) {
        if (!setText(p->index, value)) {
            *error = "the plugin refused the text";
            return false;
        }
        return true;
    }
    float v = 0;
    bool parsed = false;
    if (p->type == abi::kTypeOption) {
        for (size_t e = 0; e < p->elementNames.size(); ++e) {
            if (lower(p->elementNames[e]) == lower(value)) {
                // The element's own value is sent, which may differ from its position. With
                // duplicate names the first one wins.
                v = p->elementValues[e];
                parsed = true;
                break;
            }
        }
    }
    if (!parsed && (p->type == abi::kTypeBoolean || p->type == abi::kTypeEvent)) {
        const std::string l = lower(value);
        if (l == "on" || l == "true" || l == "yes") v = 1, parsed = true;
        if (l == "off" || l == "false" || l == "no") v = 0, parsed = true;
    }
    // Reached by numeric input of every non-text type, such as "1" for a boolean or an element
    // value for an option.
    if (!parsed) parsed = parseFloat(value, &v);
    if (!parsed) {
        *error = "\"" + value + "\" is not a value of \"" + p->name + "\"";
        return false;
    }
    if (!setFloat(p->index, v)) {
        *error = "the plugin refused the value";
        return false;
    }
    return true;
}

// An event is a press and a release, sent as 1 then 0. Both calls are made before the results are
// combined, so a refused press does not skip the release.
bool Instance::fireEvent(uint32_t index) {
    const bool up = setFloat(index, 1.0f);
    const bool down = setFloat(index, 0.0f);
    return up && down;
}
bool Instance::fireEvent(const std::string& name) {
    const int i = indexOf(name);
    return i >= 0 && fireEvent(static_cast<uint32_t>(i));
}

// The text belongs to the plugin and is copied at once, up to 65536 bytes if no terminator comes
// earlier.
std::optional<std::string> Instance::getDisplay(uint32_t index) const {
    const Result r = lib_.getParameterDisplay(index, handle_);
    if (r.pointerFailed()) return std::nullopt;
    const char* p = r.text();
    size_t n = 0;
    while (n < 65536 && p[n]) ++n;
    return std::string(p, n);
}
std::optional<std::string> Instance::getDisplay(const std::string& name) const {
    const int i = indexOf(name);
    if (i < 0) return std::nullopt;
    return getDisplay(static_cast<uint32_t>(i));
}

// The status test looks at the raw answer before its bits are read as a float.
std::optional<float> Instance::getFloat(uint32_t index) const {
    const Result r = lib_.getParameter(index, handle_);
    if (r.failed()) return std::nullopt;
    return r.asFloat();
}
std::optional<float> Instance::getFloat(const std::string& name) const {
    const int i = indexOf(name);
    if (i < 0) return std::nullopt;
    return getFloat(static_cast<uint32_t>(i));
}

std::optional<std::string> Instance::getText(uint32_t index) const {
    const Result r = lib_.getParameter(index, handle_);
    if (r.pointerFailed()) {
        if (r.pointer() == nullptr) return std::string();  // a null text is an empty one
        return std::nullopt;
    }
    const char* p = r.text();
    // The cap here is 1048576 bytes, well above the one for display text.
    size_t n = 0;
    while (n < (1u << 20) && p[n]) ++n;
    return std::string(p, n);
}
std::optional<std::string> Instance::getText(const std::string& name) const {
    const int i = indexOf(name);
    if (i < 0) return std::nullopt;
    return getText(static_cast<uint32_t>(i));
}

// Here the host supplies the buffer and the plugin writes into it, unlike getDisplay(), which
// reads through a returned pointer.
std::optional<std::string> Instance::displayName(uint32_t index) const {
    return lib_.readGetString(abi::kGetParameterDisplayName, index, handle_);
}
std::optional<std::string> Instance::displayName(const std::string& name) const {
    const int i = indexOf(name);
    if (i < 0) return std::nullopt;
    return displayName(static_cast<uint32_t>(i));
}

// Asks twice: the first call has no buffer and only learns the count, the second fills a buffer of
// that size. With 5000 events pending, 4096 are requested. Failure and no events both give an
// empty vector.
std::vector<abi::ParamEvent> Instance::takeEvents() {
    abi::GetParamEvents query{};
    if (!lib_.getParameterEvents(&query, handle_).succeeded() || query.numEvents == 0) return {};
    const uint32_t capacity = std::min<uint32_t>(query.numEvents, 4096);
    std::vector<abi::ParamEvent> events(capacity);
    abi::GetParamEvents fill{};
    fill.numEvents = capacity;
    fill.events = events.data();
    if (!lib_.getParameterEvents(&fill, handle_).succeeded()) return {};
    // The plugin may change numEvents during the second call. Room for 3 and an answer of 2 leaves
    // 2 entries, while an answer of 5 still leaves 3.
    events.resize(std::min(fill.numEvents, capacity));
    return events;
}

Result Instance::sendBeat(float bpm, float barPhase) {
    abi::BeatInfo b{bpm, barPhase};
    return lib_.setBeatInfo(&b, handle_);
}

Result Instance::setTime(double seconds) { return lib_.setTime(&seconds, handle_); }

Result Instance::resize(int width, int height) {
    // Negative sizes become 0, since -1 cast to uint32_t would be 4294967295.
    abi::Viewport vp{0, 0, static_cast<uint32_t>(std::max(width, 0)),
                     static_cast<uint32_t>(std::max(height, 0))};
    const Result r = lib_.resize(&vp, handle_);
    // The stored size changes only once the plugin has accepted the new one.
    if (r.succeeded()) {
        width_ = width;
        height_ = height;
    }
    return r;
}

Result Instance::connect() { return lib_.connect(handle_); }
Result Instance::disconnect() { return lib_.disconnect(handle_); }

}  // namespace qhost
