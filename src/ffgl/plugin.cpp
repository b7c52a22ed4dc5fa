/*
 * Default answers for a plugin that overrides nothing: parameter and input calls fail or yield
 * null or zero, while lifecycle, time, beat and frame calls succeed and draw nothing. The host's
 * values land in protected fields that the accessors read, so an override that skips its base
 * version leaves them stale.
 */
#include "ffgl/plugin.h"

// Null is accepted here and keeps the stored viewport, all zeros until one is given; Resize
// rejects null.
uint32_t CFFGLPlugin::InitGL(const ffgl::Viewport* viewport) {
    if (viewport) viewport_ = *viewport;
    return ffgl::kSuccess;
}
uint32_t CFFGLPlugin::DeInitGL() { return ffgl::kSuccess; }
const char* CFFGLPlugin::GetParameterDisplay(uint32_t) { return nullptr; }
uint32_t CFFGLPlugin::SetFloatParameter(uint32_t, float) { return ffgl::kFail; }
uint32_t CFFGLPlugin::SetTextParameter(uint32_t, const char*) { return ffgl::kFail; }
float CFFGLPlugin::GetFloatParameter(uint32_t) { return 0.f; }
const char* CFFGLPlugin::GetTextParameter(uint32_t) { return nullptr; }
uint32_t CFFGLPlugin::ProcessOpenGL(const ffgl::ProcessOpenGL*) { return ffgl::kSuccess; }
uint32_t CFFGLPlugin::SetTime(double time) {
    hostTime_ = time;
    return ffgl::kSuccess;
}
uint32_t CFFGLPlugin::SetBeatInfo(float, float) { return ffgl::kSuccess; }
void CFFGLPlugin::SetHostInfo(const char* name, const char* version) {
    // Assigning a null pointer to a std::string is undefined, so null becomes empty text.
    hostName_ = name ? name : "";
    hostVersion_ = version ? version : "";
}
void CFFGLPlugin::SetSampleRate(uint32_t rate) { sampleRate_ = rate; }
uint32_t CFFGLPlugin::GetInputStatus(uint32_t) { return ffgl::kFail; }
const char* CFFGLPlugin::GetShortName() { return nullptr; }
uint32_t CFFGLPlugin::Connect() {
    connected_ = true;
    return ffgl::kSuccess;
}
uint32_t CFFGLPlugin::Disconnect() {
    connected_ = false;
    return ffgl::kSuccess;
}
uint32_t CFFGLPlugin::Resize(const ffgl::Viewport* viewport) {
    if (!viewport) return ffgl::kFail;
    viewport_ = *viewport;
    return ffgl::kSuccess;
}
