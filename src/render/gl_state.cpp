// Capture and restore of the host's GL state around every entry. The order of the reads and
// of the writes is fixed; restore walks the same list as capture.
#include "render/gl_state.h"

namespace quirra {
namespace {

// Puts one switch back to the value glIsEnabled reported for it. GL sets and clears a capability
// through two separate functions, hence the branch.
void setEnabled(GLenum capability, GLboolean enabled) {
    if (enabled) {
        glEnable(capability);
    } else {
        glDisable(capability);
    }
}

}  // namespace

// Fills the members through GL queries. The only thing it changes in the context is the active
// texture unit, which is put back after the loop. It has to run before our drawing alters any of
// this state, and a second call overwrites the first snapshot.
void GlStateSnapshot::capture() {
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture_);
    // GL answers the texture and sampler queries for the active unit, so each unit is selected in
    // turn. The active unit is read before the loop; read afterwards, it would be our last one,
    // GL_TEXTURE0 + 3.
    for (int unit = 0; unit < kOwnTextureUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures_[unit]);
        glGetIntegerv(GL_SAMPLER_BINDING, &samplers_[unit]);
    }
    // The query returned the full enum, such as GL_TEXTURE0 + 2, so no offset is added.
    glActiveTexture(static_cast<GLenum>(activeTexture_));

    blend_ = glIsEnabled(GL_BLEND);
    scissor_ = glIsEnabled(GL_SCISSOR_TEST);
    depth_ = glIsEnabled(GL_DEPTH_TEST);
    cull_ = glIsEnabled(GL_CULL_FACE);
    stencil_ = glIsEnabled(GL_STENCIL_TEST);
    srgb_ = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glGetIntegerv(GL_POLYGON_MODE, polygonMode_);

    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb_);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb_);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha_);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha_);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEqRgb_);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEqAlpha_);

    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength_);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &unpackSkipRows_);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &unpackSkipPixels_);

    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_SCISSOR_BOX, scissorBox_);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor_);
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask_);
}

// Writes the saved values back whatever the context holds now, so capture() must have run in the
// same context. Without it the member defaults would be set, among them an empty viewport.
void GlStateSnapshot::restore() const {
    glUseProgram(static_cast<GLuint>(program_));
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    // This binding is not part of a vertex array object, so binding the vertex array does not
    // bring it back.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
    for (int unit = 0; unit < kOwnTextureUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures_[unit]));
        // Takes the plain unit index, unlike glActiveTexture. A sampler left bound would override
        // the filtering and wrapping of the host's texture.
        glBindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(samplers_[unit]));
    }
    glActiveTexture(static_cast<GLenum>(activeTexture_));

    setEnabled(GL_BLEND, blend_);
    setEnabled(GL_SCISSOR_TEST, scissor_);
    setEnabled(GL_DEPTH_TEST, depth_);
    setEnabled(GL_CULL_FACE, cull_);
    setEnabled(GL_STENCIL_TEST, stencil_);
    setEnabled(GL_FRAMEBUFFER_SRGB, srgb_);
    // A core context keeps one mode for front and back faces.
    glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode_[0]));

    glBlendFuncSeparate(static_cast<GLenum>(blendSrcRgb_), static_cast<GLenum>(blendDstRgb_),
                        static_cast<GLenum>(blendSrcAlpha_), static_cast<GLenum>(blendDstAlpha_));
    glBlendEquationSeparate(static_cast<GLenum>(blendEqRgb_), static_cast<GLenum>(blendEqAlpha_));

    // A leftover row length or skip would make the host's next texture upload read the wrong
    // source pixels.
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength_);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, unpackSkipRows_);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpackSkipPixels_);

    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glScissor(scissorBox_[0], scissorBox_[1], scissorBox_[2], scissorBox_[3]);
    glClearColor(clearColor_[0], clearColor_[1], clearColor_[2], clearColor_[3]);
    glColorMask(colorMask_[0], colorMask_[1], colorMask_[2], colorMask_[3]);
}

}  // namespace quirra
