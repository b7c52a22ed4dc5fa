// The "Blur Fill" background of a shown page, drawn once into a texture of the output's size and
// reused while nothing it depends on changes: 25 taps per pixel once instead of every frame.
// Owned by an instance; its GL objects are released with the instance's other GL objects.
#pragma once

#include <array>
#include <functional>

#include "render/gl_resources.h"

namespace quirra {

class BackgroundCache {
public:
    // What the blurred picture depends on: the preview (page, document generation, size and
    // texture), its map onto the output, the rotation and the output size.
    struct Key {
        int page = -1, generation = -1, previewWidth = 0, previewHeight = 0;
        GLuint preview = 0;
        std::array<float, 4> map{};
        int rotate = 0;
        int W = 0, H = 0;
        bool operator==(const Key&) const = default;
    };

    // Draws the background for `key` with the current blend state into the bound framebuffer.
    // When the key changed, `drawInto` first draws the picture into the cache's texture (bound
    // as the framebuffer, cleared, viewport set; every framebuffer binding and the viewport are
    // restored afterwards). False when the cache cannot hold the picture (its texture or
    // framebuffer could not be made); the caller then draws directly.
    bool draw(const GlResources& gl, const Key& key, const std::function<void()>& drawInto);

    // Forgets the picture (kept objects are reused by the next one).
    void invalidate() { valid_ = false; }
    // Deletes the GL objects.
    void release();
    bool holdsPicture() const { return valid_; }

private:
    bool ensureTarget(int W, int H);

    GLuint texture_ = 0, framebuffer_ = 0;
    int width_ = 0, height_ = 0;
    Key key_;
    bool valid_ = false;
};

}  // namespace quirra
