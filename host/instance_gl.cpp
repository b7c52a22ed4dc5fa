// The GL side of Instance: a frame into the host framebuffer and reading it back.
#include "ffgl_host.h"
#include "gl_context.h"

namespace qhost {

// Renders one frame in the order clear, framebuffer bind, time, draw, where the options switch the
// first three. processFrameRaw() is the draw alone, without input textures, for callers that
// prepare the GL state themselves.
Result Instance::processFrame(GlContext& ctx, const FrameOptions& options) {
    if (options.clearFirst)
        ctx.clear(options.clearColor[0], options.clearColor[1], options.clearColor[2],
                  options.clearColor[3]);
    if (options.bindHostFramebuffer)
        ctx.bindHostFramebuffer(options.viewportX, options.viewportY, options.viewportWidth,
                                options.viewportHeight);
    // The result is dropped, so a plugin that refuses the time still draws.
    if (options.sendTime) setTime(options.time);
    return processFrameRaw(ctx.fbo());
}

Result Instance::processFrameRaw(uint32_t hostFbo) {
    abi::ProcessOpenGL frame{};
    frame.numInputTextures = 0;
    frame.inputTextures = nullptr;
    frame.hostFbo = hostFbo;
    return lib_.processOpenGL(&frame, handle_);
}

std::vector<uint8_t> Instance::readPixels(const GlContext& ctx) const { return ctx.readPixels(); }

}  // namespace qhost
