// Our own FFGL layer: the instance base class with the host-facing defaults, the plugin
// registration (information, factory, thumbnail) and the log hook.
#pragma once

#include <cstdint>
#include <string>

#include "ffgl/abi.h"
#include "ffgl/plugin_manager.h"

class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin() = default;
    ~CFFGLPlugin() override = default;

    // The operations a plugin supplies (defaults answer as a plugin without them would).
    virtual uint32_t InitGL(const ffgl::Viewport* viewport);
    virtual uint32_t DeInitGL();
    virtual const char* GetParameterDisplay(uint32_t index);
    virtual uint32_t SetFloatParameter(uint32_t index, float value);
    virtual uint32_t SetTextParameter(uint32_t index, const char* text);
    virtual float GetFloatParameter(uint32_t index);
    virtual const char* GetTextParameter(uint32_t index);
    virtual uint32_t ProcessOpenGL(const ffgl::ProcessOpenGL* frame);
    virtual uint32_t SetTime(double time);
    virtual uint32_t SetBeatInfo(float bpm, float barPhase);
    virtual void SetHostInfo(const char* name, const char* version);
    virtual void SetSampleRate(uint32_t rate);
    virtual uint32_t GetInputStatus(uint32_t index);
    virtual const char* GetShortName();
    virtual uint32_t Connect();
    virtual uint32_t Disconnect();
    virtual uint32_t Resize(const ffgl::Viewport* viewport);

    bool IsConnected() const { return connected_; }
    const ffgl::Viewport& HostViewport() const { return viewport_; }
    double HostTime() const { return hostTime_; }
    uint32_t SampleRate() const { return sampleRate_; }

protected:
    ffgl::Viewport viewport_{0, 0, 0, 0};
    double hostTime_ = 0.0;
    std::string hostName_;
    std::string hostVersion_;
    uint32_t sampleRate_ = 44100;
    bool connected_ = false;
};

namespace ffgl {

// Creates one instance; returns null (and throws nothing) when it cannot.
using PluginFactory = CFFGLPlugin* (*)();
// Initialises the GL entry points beyond 1.1 for the current context; true on success.
using GlLoader = bool (*)();

struct PluginRegistration {
    PluginInfo info;
    PluginExtendedInfo extended;
    PluginFactory factory;
    GlLoader glLoader;
    const uint32_t* thumbnail;  // width * height words, or null
    uint32_t thumbnailWidth;
    uint32_t thumbnailHeight;
};

// Called once from static initialisation of the plugin's identity.
void registerPlugin(const PluginRegistration& registration);

// Hands a message to the host's log hook, when both are non-null.
void logMessage(const char* message);

}  // namespace ffgl
