// Everything a host can observe of the GL state that a plugin's entries touch, read back with
// plain glGet calls (independently of the plugin's own snapshot), for tests that check a call
// leaves the host's state as it found it. Needs a current context and the glad entry points.
#pragma once

#include <glad/gl.h>

#include <map>
#include <string>

namespace quirra::testgl {

using StateValues = std::map<std::string, double>;

// Takes a named snapshot of the current context's GL state and turns two snapshots into readable
// text. A test calls readHostState before and after the call it checks, then gives both maps to
// stateDifferences, where an empty string means nothing changed. Integers, floats and booleans all
// go into the map as doubles, so one comparison serves them all. The reading needs a current
// context and loaded entry points, and puts back the one thing it changes itself, the active
// texture unit.
inline StateValues readHostState() {
    StateValues v;
    auto integer = [&](const char* name, GLenum e) {
        GLint x = 0;
        glGetIntegerv(e, &x);
        v[name] = x;
    };
    // The array holds four values, the largest count asked for below (viewport and scissor box),
    // so n must not exceed 4.
    auto integers = [&](const char* name, GLenum e, int n) {
        GLint x[4] = {};
        glGetIntegerv(e, x);
        for (int i = 0; i < n; ++i) v[std::string(name) + "[" + std::to_string(i) + "]"] = x[i];
    };
    integer("program", GL_CURRENT_PROGRAM);
    integer("vertex array", GL_VERTEX_ARRAY_BINDING);
    integer("array buffer", GL_ARRAY_BUFFER_BINDING);
    integer("element array buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING);
    integer("pixel unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING);
    integer("active texture", GL_ACTIVE_TEXTURE);
    GLint active = 0;
    // Kept as an integer for the restore after the loop, because the loop has to switch units.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (int unit = 0; unit < 4; ++unit) {
        // Texture and sampler bindings are read for the active unit, so each unit must be made
        // active before its two queries.
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint name = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        v["texture unit " + std::to_string(unit)] = name;
        glGetIntegerv(GL_SAMPLER_BINDING, &name);
        v["sampler unit " + std::to_string(unit)] = name;
    }
    // Without this the snapshot would leave unit 3 active and show up as a change in the next one.
    glActiveTexture(static_cast<GLenum>(active));
    v["blend"] = glIsEnabled(GL_BLEND);
    v["scissor test"] = glIsEnabled(GL_SCISSOR_TEST);
    v["depth test"] = glIsEnabled(GL_DEPTH_TEST);
    v["cull face"] = glIsEnabled(GL_CULL_FACE);
    v["stencil test"] = glIsEnabled(GL_STENCIL_TEST);
    v["framebuffer sRGB"] = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    integers("polygon mode", GL_POLYGON_MODE, 2);
    integer("blend src rgb", GL_BLEND_SRC_RGB);
    integer("blend dst rgb", GL_BLEND_DST_RGB);
    integer("blend src alpha", GL_BLEND_SRC_ALPHA);
    integer("blend dst alpha", GL_BLEND_DST_ALPHA);
    integer("blend equation rgb", GL_BLEND_EQUATION_RGB);
    integer("blend equation alpha", GL_BLEND_EQUATION_ALPHA);
    integer("unpack alignment", GL_UNPACK_ALIGNMENT);
    integer("unpack row length", GL_UNPACK_ROW_LENGTH);
    integer("unpack skip rows", GL_UNPACK_SKIP_ROWS);
    integer("unpack skip pixels", GL_UNPACK_SKIP_PIXELS);
    integers("viewport", GL_VIEWPORT, 4);
    integers("scissor box", GL_SCISSOR_BOX, 4);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (int i = 0; i < 4; ++i) v["clear colour[" + std::to_string(i) + "]"] = clear[i];
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) v["colour mask[" + std::to_string(i) + "]"] = mask[i];
    integer("draw framebuffer", GL_DRAW_FRAMEBUFFER_BINDING);
    integer("read framebuffer", GL_READ_FRAMEBUFFER_BINDING);
    return v;
}

// "name: before -> after" for each value that differs; empty when none does.
inline std::string stateDifferences(const StateValues& before, const StateValues& after) {
    std::string out;
    // Goes by the names in before; readHostState writes the same names on each call, so two of its
    // snapshots match up.
    for (const auto& [name, value] : before) {
        const auto it = after.find(name);
        // Exact comparison is right here, since a double holds any GLint or GLfloat without
        // rounding.
        if (it != after.end() && it->second == value) continue;
        out += name + ": " + std::to_string(value) + " -> " +
               (it == after.end() ? std::string("missing") : std::to_string(it->second)) + "\n";
    }
    return out;
}

}  // namespace quirra::testgl
