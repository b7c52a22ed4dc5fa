// GL entry points on Windows: glad finds opengl32 and wglGetProcAddress itself.
#include "render/gl_resources.h"

namespace quirra {

bool loadGlEntryPoints() { return gladLoaderLoadGL() != 0; }

}  // namespace quirra
