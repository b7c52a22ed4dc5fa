// The GLSL 4.10 core texts of the plugin's programs.
#pragma once

#include <string>

namespace quirra {

extern const char* const kQuadVertexShader;    // "page", "rect" and "blur"
extern const char* const kPageFragmentShader;  // "page"
extern const char* const kRectFragmentShader;  // "rect"
extern const char* const kBlurFragmentShader;  // "blur"
extern const char* const kTextVertexShader;    // "text"
extern const char* const kTextFragmentShader;  // "text"

// Specialised texts: the full ones with uniform declarations turned into constants, so that the
// compiler drops what depends on them. Empty if the text lacks a declaration.
// "page" without the curl, keeping only what `keep` names of the wipe, the paper treatment and
// corners, and the preview mix (bits 1, 2 and 4);
constexpr unsigned kKeepWipe = 1, kKeepTreatment = 2, kKeepPreviewMix = 4;
std::string pageFragmentShaderWithout(unsigned keep);
// "blur" drawing its first picture only ("uMix" 0).
std::string singleBlurFragmentShader();

}  // namespace quirra
