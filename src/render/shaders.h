// The GLSL 4.10 core texts of the plugin's programs.
#pragma once

namespace quirra {

extern const char* const kQuadVertexShader;    // "page", "rect" and "blur"
extern const char* const kPageFragmentShader;  // "page"
extern const char* const kRectFragmentShader;  // "rect"
extern const char* const kBlurFragmentShader;  // "blur"
extern const char* const kTextVertexShader;    // "text"
extern const char* const kTextFragmentShader;  // "text"

}  // namespace quirra
