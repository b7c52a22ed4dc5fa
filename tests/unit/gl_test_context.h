// The real GL context a player test draws into: Mesa llvmpipe through the headless host's EGL,
// held to OpenGL 4.1 core as the plugin asks, with the plugin's entry points loaded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "gl_context.h"
#include "render/gl_resources.h"

namespace quirra::testing_support {

// Makes ctx a current context of width x height (fatal failure when there is none).
inline void openGlContext(std::unique_ptr<qhost::GlContext>& ctx, int width, int height) {
    setenv("MESA_GL_VERSION_OVERRIDE", "4.1", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "410", 0);
    std::string error;
    ctx = qhost::GlContext::create(width, height, &error);
    ASSERT_TRUE(ctx) << error;
    ASSERT_TRUE(loadGlEntryPoints());
}

}  // namespace quirra::testing_support
