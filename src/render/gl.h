// The OpenGL 4.1 core entry points, through the generated loader.
#pragma once

#include <glad/gl.h>
