// Shader compilation and program linking, with the two log messages on failure.
#include <cstdio>

#include "ffgl/plugin.h"
#include "render/gl_resources.h"

namespace quirra {
namespace {

// GL info logs are read into a buffer of this size; longer logs are cut.
constexpr GLsizei kInfoLogBytes = 4096;

// Sends "<prefix><name>): <log>" to the host's log hook. Built in a fixed buffer so that a
// failing shader never allocates on the way out.
void logFailure(const char* prefix, const char* name, const char* log, GLsizei logLength) {
    char message[kInfoLogBytes + 256];
    if (logLength < 0) logLength = 0;
    std::snprintf(message, sizeof message, "%s%s): %.*s", prefix, name ? name : "", static_cast<int>(logLength),
                  log);
    ffgl::logMessage(message);
}

}  // namespace

GLuint compileShader(GLenum type, const char* source, const char* name) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;

    char log[kInfoLogBytes];
    GLsizei length = 0;
    glGetShaderInfoLog(shader, kInfoLogBytes, &length, log);
    logFailure("Quirra shader error (", name, log, length);
    glDeleteShader(shader);
    return 0;
}

GLuint linkProgram(const char* vertexSource, const char* fragmentSource, const char* name) {
    GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource, name);
    GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource, name);
    if (vertex == 0 || fragment == 0) {
        if (vertex) glDeleteShader(vertex);
        if (fragment) glDeleteShader(fragment);
        return 0;
    }

    GLuint program = glCreateProgram();
    if (program == 0) {
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return 0;
    }
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glBindAttribLocation(program, 0, "aPos");
    glBindAttribLocation(program, 1, "aUV");
    glLinkProgram(program);
    // Attached shaders live on with the program; these names are no longer needed.
    glDeleteShader(vertex);
    glDeleteShader(fragment);

    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return program;

    char log[kInfoLogBytes];
    GLsizei length = 0;
    glGetProgramInfoLog(program, kInfoLogBytes, &length, log);
    logFailure("Quirra link error (", name, log, length);
    glDeleteProgram(program);
    return 0;
}

}  // namespace quirra
