// Our own FFGL layer: the parameter descriptions an instance gives the host, the display
// names and pending events it talks back with, and the host-facing capability values.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CFFGLPluginManager {
public:
    struct Element {
        std::string name;
        float value = 0.f;
    };

    struct ParamInfo {
        uint32_t type = 0;
        std::string name;
        std::string group;
        float defaultValue = 0.f;
        float rangeMin = 0.f;
        float rangeMax = 1.f;
        std::string defaultText;
        std::vector<Element> elements;
        std::vector<std::string> fileExtensions;
        std::string displayName;
        uint64_t pendingEvents = 0;
    };

    CFFGLPluginManager() = default;
    virtual ~CFFGLPluginManager() = default;
    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

    // Declaration, used by a derived constructor. Indices are consecutive host indices.
    void SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue);
    void SetParamInfo(uint32_t index, const char* name, uint32_t type, bool defaultValue);
    void SetParamRange(uint32_t index, float min, float max);
    void SetParamDefault(uint32_t index, float value);
    void SetOptionParamInfo(uint32_t index, const char* name, uint32_t numElements, float defaultValue);
    void SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value);
    void SetTextParamInfo(uint32_t index, const char* name, const char* defaultText);
    void SetFileParamInfo(uint32_t index, const char* name, std::vector<std::string> extensions,
                          const char* defaultText);
    void SetParamGroup(uint32_t index, const char* group);
    void SetMinInputs(uint32_t n) { minInputs_ = n; }
    void SetMaxInputs(uint32_t n) { maxInputs_ = n; }
    void SetTimeSupported(bool on) { timeSupported_ = on; }
    void SetTopLeftTextureOrientationSupported(bool on) { topLeftSupported_ = on; }

    // Talking back to the host.
    void SetParamDisplayName(uint32_t index, const std::string& name, bool notify);
    void RaiseParamEvent(uint32_t index, uint64_t flags);

    // Host queries.
    uint32_t GetNumParams() const { return static_cast<uint32_t>(params_.size()); }
    const ParamInfo* GetParamInfo(uint32_t index) const;
    uint32_t GetCapability(uint32_t capability) const;
    std::string GetParamDisplayName(uint32_t index) const;
    // Code 46: with events null, the count of parameters with pending flags; otherwise fills up
    // to capacity entries, clears what it reported and returns how many it filled.
    uint32_t TakeParamEvents(uint32_t capacity, uint32_t* indices, uint64_t* flags, bool countOnly);
    bool SetParamElementValue(uint32_t index, uint32_t element, float value);
    bool GetParamElementValue(uint32_t index, uint32_t element, float* value) const;

private:
    ParamInfo& slot(uint32_t index);

    std::vector<ParamInfo> params_;
    mutable std::mutex talkLock_;  // display names and pending events cross threads
    uint32_t minInputs_ = 0;
    uint32_t maxInputs_ = 0;
    bool timeSupported_ = false;
    bool topLeftSupported_ = false;
};
