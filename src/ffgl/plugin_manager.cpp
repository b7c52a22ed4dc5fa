/*
 * Keeps one record per parameter in a vector addressed by host index. Declaration calls go through
 * slot(), which grows the vector; host queries and talk-back calls check the index and never grow
 * it. Only the later calls take talkLock_, so declaration has to be over before a second thread
 * uses the instance.
 */
#include "ffgl/plugin_manager.h"

#include <algorithm>

#include "ffgl/abi.h"

// Declaring index 5 first creates six records, the gap filled with defaults, and GetNumParams then
// returns 6. Growth can move the records, so no reference from here or pointer from GetParamInfo
// may be held across the declaration of a higher index.
CFFGLPluginManager::ParamInfo& CFFGLPluginManager::slot(uint32_t index) {
    if (index >= params_.size()) params_.resize(index + 1);
    return params_[index];
}

void CFFGLPluginManager::SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue) {
    ParamInfo& p = slot(index);
    p.type = type;
    p.name = name ? name : "";
    // Standard numbers without a given range live in 0..1.
    p.defaultValue = (type == ffgl::kTypeStandard) ? std::clamp(defaultValue, 0.f, 1.f) : defaultValue;
    // Resets any earlier range, so SetParamRange has to follow this call. SetParamDefault stores
    // its value unclamped, which lets a standard parameter with a wider range have a default such
    // as 5.
    p.rangeMin = 0.f;
    p.rangeMax = 1.f;
}

// With both overloads present, an int or double default is ambiguous and does not compile; pass a
// real float or bool.
void CFFGLPluginManager::SetParamInfo(uint32_t index, const char* name, uint32_t type, bool defaultValue) {
    SetParamInfo(index, name, type, defaultValue ? 1.f : 0.f);
}

void CFFGLPluginManager::SetParamRange(uint32_t index, float min, float max) {
    ParamInfo& p = slot(index);
    p.rangeMin = min;
    p.rangeMax = max;
}

void CFFGLPluginManager::SetParamDefault(uint32_t index, float value) { slot(index).defaultValue = value; }

void CFFGLPluginManager::SetOptionParamInfo(uint32_t index, const char* name, uint32_t numElements,
                                            float defaultValue) {
    ParamInfo& p = slot(index);
    p.type = ffgl::kTypeOption;
    p.name = name ? name : "";
    p.defaultValue = defaultValue;
    // Discards elements set earlier, so SetParamElementInfo comes after this call. Until then the
    // names are empty and the values are 0, 1, 2 and so on.
    p.elements.assign(numElements, Element{});
    for (uint32_t i = 0; i < numElements; ++i) p.elements[i].value = static_cast<float>(i);
}

void CFFGLPluginManager::SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value) {
    ParamInfo& p = slot(index);
    // Elements added to fill a gap get value 0, not their position: with three declared, setting
    // element 5 leaves 3 and 4 unnamed at 0.
    if (element >= p.elements.size()) p.elements.resize(element + 1);
    p.elements[element].name = name ? name : "";
    p.elements[element].value = value;
}

void CFFGLPluginManager::SetTextParamInfo(uint32_t index, const char* name, const char* defaultText) {
    ParamInfo& p = slot(index);
    p.type = ffgl::kTypeText;
    p.name = name ? name : "";
    p.defaultText = defaultText ? defaultText : "";
}

void CFFGLPluginManager::SetFileParamInfo(uint32_t index, const char* name, std::vector<std::string> extensions,
                                          const char* defaultText) {
    ParamInfo& p = slot(index);
    p.type = ffgl::kTypeFile;
    p.name = name ? name : "";
    p.defaultText = defaultText ? defaultText : "";
    p.fileExtensions = std::move(extensions);
}

void CFFGLPluginManager::SetParamGroup(uint32_t index, const char* group) { slot(index).group = group ? group : ""; }

void CFFGLPluginManager::SetParamDisplayName(uint32_t index, const std::string& name, bool notify) {
    std::lock_guard<std::mutex> lock(talkLock_);
    if (index >= params_.size()) return;
    ParamInfo& p = params_[index];
    // The comparison has to precede the assignment below; setting the same text again raises no
    // event.
    if (notify && p.displayName != name) p.pendingEvents |= ffgl::kEventDisplayName;
    p.displayName = name;
}

void CFFGLPluginManager::RaiseParamEvent(uint32_t index, uint64_t flags) {
    std::lock_guard<std::mutex> lock(talkLock_);
    // Flags are merged, so several events raised before the host collects them arrive as one
    // entry.
    if (index < params_.size()) params_[index].pendingEvents |= flags;
}

// The pointer leads into the live record and is handed out without the lock; GetParamDisplayName
// copies its text under the lock instead.
const CFFGLPluginManager::ParamInfo* CFFGLPluginManager::GetParamInfo(uint32_t index) const {
    return index < params_.size() ? &params_[index] : nullptr;
}

uint32_t CFFGLPluginManager::GetCapability(uint32_t capability) const {
    switch (capability) {
        case ffgl::kCapSetTime: return timeSupported_ ? 1 : 0;
        case ffgl::kCapMinInputs: return minInputs_;
        case ffgl::kCapMaxInputs: return maxInputs_;
        case ffgl::kCapTopLeftTextureOrientation: return topLeftSupported_ ? 1 : 0;
        default: return 0;
    }
}

std::string CFFGLPluginManager::GetParamDisplayName(uint32_t index) const {
    std::lock_guard<std::mutex> lock(talkLock_);
    return index < params_.size() ? params_[index].displayName : std::string();
}

uint32_t CFFGLPluginManager::TakeParamEvents(uint32_t capacity, uint32_t* indices, uint64_t* flags, bool countOnly) {
    std::lock_guard<std::mutex> lock(talkLock_);
    uint32_t n = 0;
    for (uint32_t i = 0; i < params_.size(); ++i) {
        if (params_[i].pendingEvents == 0) continue;
        if (countOnly) {
            ++n;
            continue;
        }
        // Stops before clearing, so nothing is lost when the arrays are full: with three pending
        // and capacity 2, the third waits for the next call. Counting ignores capacity and clears
        // nothing.
        if (n >= capacity) break;
        indices[n] = i;
        flags[n] = params_[i].pendingEvents;
        params_[i].pendingEvents = 0;
        ++n;
    }
    return n;
}

bool CFFGLPluginManager::SetParamElementValue(uint32_t index, uint32_t element, float value) {
    std::lock_guard<std::mutex> lock(talkLock_);
    if (index >= params_.size() || element >= params_[index].elements.size()) return false;
    params_[index].elements[element].value = value;
    return true;
}

// On false, the caller's value is left untouched.
bool CFFGLPluginManager::GetParamElementValue(uint32_t index, uint32_t element, float* value) const {
    std::lock_guard<std::mutex> lock(talkLock_);
    if (index >= params_.size() || element >= params_[index].elements.size()) return false;
    *value = params_[index].elements[element].value;
    return true;
}
