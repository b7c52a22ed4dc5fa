// The host's GL state, saved before an entry touches GL and put back before it returns.
#pragma once

#include "render/gl.h"

namespace quirra {

// Texture units our drawing binds; their texture and sampler bindings are saved and restored.
constexpr int kOwnTextureUnits = 4;

class GlStateSnapshot {
public:
    void capture();
    void restore() const;

private:
    GLint program_ = 0, vertexArray_ = 0, arrayBuffer_ = 0, unpackBuffer_ = 0, activeTexture_ = 0;
    GLint textures_[kOwnTextureUnits] = {};
    GLint samplers_[kOwnTextureUnits] = {};
    GLboolean blend_ = 0, scissor_ = 0, depth_ = 0, cull_ = 0, stencil_ = 0, srgb_ = 0;
    GLint polygonMode_[2] = {GL_FILL, GL_FILL};
    GLint blendSrcRgb_ = 0, blendDstRgb_ = 0, blendSrcAlpha_ = 0, blendDstAlpha_ = 0;
    GLint blendEqRgb_ = 0, blendEqAlpha_ = 0;
    GLint unpackAlignment_ = 4, unpackRowLength_ = 0, unpackSkipRows_ = 0, unpackSkipPixels_ = 0;
    GLint viewport_[4] = {0, 0, 0, 0};
    GLint scissorBox_[4] = {0, 0, 0, 0};
    GLfloat clearColor_[4] = {0, 0, 0, 0};
    GLboolean colorMask_[4] = {1, 1, 1, 1};
};

// Captures on construction, restores on every way out of the scope.
class ScopedGlState {
public:
    ScopedGlState() { snapshot_.capture(); }
    ~ScopedGlState() { snapshot_.restore(); }
    ScopedGlState(const ScopedGlState&) = delete;
    ScopedGlState& operator=(const ScopedGlState&) = delete;

private:
    GlStateSnapshot snapshot_;
};

}  // namespace quirra
