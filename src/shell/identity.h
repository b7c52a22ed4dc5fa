// The identity each plugin library registers with the FFGL layer: one per instance kind.
#pragma once

#include "ffgl/plugin.h"

namespace quirra {

// Plugin information, factory and thumbnail of the library whose instances have this kind
// (kKindPdf: "Quirra PDF"; kKindFolder: "Quirra Slides").
ffgl::PluginRegistration makeRegistration(int kind);

}  // namespace quirra
