// Build-time generator of the plugins' 160 x 120 browser thumbnails, written as C++ source files
// with the pixel tables. The PDF plugin: two slide pages, the front one with a folded corner,
// an accent title bar, text lines and a small bar chart, on a dark stage. The picture-folder
// plugin: a fanned stack of photo prints, the front one a landscape with sun and hills.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int W = 160;
constexpr int H = 120;
constexpr int SS = 4;  // supersampling per axis

struct Rgb {
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Signed distance to a rounded box centred at (cx, cy) with half sizes (hx, hy).
float roundBox(float x, float y, float cx, float cy, float hx, float hy, float r) {
    float qx = std::fabs(x - cx) - hx + r, qy = std::fabs(y - cy) - hy + r;
    float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - r;
}

// Rotates (x, y) about (cx, cy) by a degrees.
void rotate(float& x, float& y, float cx, float cy, float a) {
    float s = std::sin(a * 3.14159265f / 180.f), c = std::cos(a * 3.14159265f / 180.f);
    float dx = x - cx, dy = y - cy;
    x = cx + dx * c - dy * s;
    y = cy + dx * s + dy * c;
}

// A round play badge in the bottom-right corner over c.
Rgb playBadge(float x, float y, Rgb c, Rgb accent) {
    const float d = std::sqrt((x - 136.f) * (x - 136.f) + (y - 98.f) * (y - 98.f)) - 15.f;
    if (d >= 0.f) return c;
    const float tx = x - 131.f, ty = y - 98.f;
    return tx >= 0.f && tx <= 13.f && std::fabs(ty) <= (13.f - tx) * 0.6f ? Rgb{1.f, 1.f, 1.f} : accent;
}

Rgb shade(float x, float y) {
    const Rgb stageTop{0.11f, 0.10f, 0.17f}, stageBottom{0.04f, 0.04f, 0.07f};
    Rgb c = mix(stageTop, stageBottom, y / H);

    // Soft shadow and back page, tilted.
    {
        float px = x, py = y;
        rotate(px, py, 84.f, 60.f, -8.f);
        float d = roundBox(px, py, 92.f, 56.f, 42.f, 32.f, 3.f);
        if (d < 0.f) c = mix(c, Rgb{0.78f, 0.80f, 0.88f}, 1.f);
    }
    // Front page shadow.
    {
        float d = roundBox(x, y, 74.f, 66.f, 50.f, 38.f, 4.f);
        float s = std::clamp(1.f - (d + 2.f) / 9.f, 0.f, 1.f);
        c = mix(c, Rgb{0.f, 0.f, 0.f}, 0.55f * s * s);
    }
    // Front page with a folded top-right corner.
    const float left = 22.f, top = 26.f, right = 122.f, bottom = 102.f, fold = 16.f;
    bool onPage = x >= left && x <= right && y >= top && y <= bottom && (x - (right - fold)) <= (y - top);
    if (onPage) {
        c = Rgb{0.97f, 0.97f, 0.95f};
        // Accent title bar.
        if (y >= 34.f && y <= 42.f && x >= 30.f && x <= 92.f) c = Rgb{0.90f, 0.16f, 0.25f};
        // Text lines.
        for (int i = 0; i < 4; ++i) {
            float ly = 50.f + i * 8.f;
            float len = (i % 2) ? 46.f : 56.f;
            if (y >= ly && y <= ly + 3.f && x >= 30.f && x <= 30.f + len) c = Rgb{0.55f, 0.57f, 0.64f};
        }
        // Bar chart.
        const float bars[4] = {14.f, 24.f, 18.f, 32.f};
        for (int i = 0; i < 4; ++i) {
            float bx = 92.f + i * 7.f;
            if (x >= bx && x <= bx + 5.f && y <= 94.f && y >= 94.f - bars[i])
                c = (i == 3) ? Rgb{0.90f, 0.16f, 0.25f} : Rgb{0.25f, 0.45f, 0.85f};
        }
    }
    // The folded flap.
    bool onFlap = x >= right - fold && x <= right && y >= top && y <= top + fold && (x - (right - fold)) > (y - top);
    if (onFlap) c = Rgb{0.80f, 0.81f, 0.86f};
    return playBadge(x, y, c, Rgb{0.90f, 0.16f, 0.25f});
}

// The picture-folder plugin's scene.
Rgb shadeSlides(float x, float y) {
    const Rgb stageTop{0.08f, 0.12f, 0.16f}, stageBottom{0.03f, 0.05f, 0.07f};
    Rgb c = mix(stageTop, stageBottom, y / H);
    // Two prints behind, fanned out.
    const float tilts[2] = {-14.f, 9.f};
    const Rgb backs[2] = {{0.86f, 0.84f, 0.78f}, {0.93f, 0.92f, 0.88f}};
    for (int i = 0; i < 2; ++i) {
        float px = x, py = y;
        rotate(px, py, 80.f, 62.f, tilts[i]);
        if (roundBox(px, py, 80.f, 60.f, 46.f, 36.f, 2.f) < 0.f) {
            c = backs[i];
            if (roundBox(px, py, 80.f, 60.f, 41.f, 31.f, 1.f) < 0.f) c = mix(Rgb{0.55f, 0.35f, 0.55f}, backs[i], 0.35f);
        }
    }
    // Shadow of the front print.
    {
        float d = roundBox(x, y, 80.f, 64.f, 50.f, 38.f, 3.f);
        float s = std::clamp(1.f - (d + 2.f) / 9.f, 0.f, 1.f);
        c = mix(c, Rgb{0.f, 0.f, 0.f}, 0.55f * s * s);
    }
    // The front print: white border around a landscape.
    if (roundBox(x, y, 80.f, 60.f, 48.f, 37.f, 2.f) < 0.f) {
        c = Rgb{0.97f, 0.97f, 0.95f};
        if (roundBox(x, y, 80.f, 58.f, 43.f, 31.f, 0.5f) < 0.f) {
            const float t = (y - 27.f) / 62.f;
            c = mix(Rgb{0.98f, 0.62f, 0.32f}, Rgb{0.35f, 0.55f, 0.90f}, std::clamp(1.f - t * 1.6f, 0.f, 1.f));
            const float sun = std::sqrt((x - 104.f) * (x - 104.f) + (y - 48.f) * (y - 48.f));
            if (sun < 9.f) c = Rgb{1.f, 0.93f, 0.55f};
            const float far = 66.f + 8.f * std::sin(x * 0.09f);
            const float near = 74.f + 6.f * std::sin(x * 0.05f + 2.f);
            if (y > far) c = Rgb{0.22f, 0.45f, 0.35f};
            if (y > near) c = Rgb{0.14f, 0.32f, 0.22f};
        }
    }
    return playBadge(x, y, c, Rgb{0.10f, 0.62f, 0.60f});
}

uint8_t toByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

}  // namespace

int main(int argc, char** argv) {
    const bool slides = argc == 3 && std::string(argv[2]) == "slides";
    if (argc != 2 && !slides) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp [slides]\n", argv[0]);
        return 2;
    }
    std::vector<uint32_t> pixels(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgb sum{0, 0, 0};
            for (int sy = 0; sy < SS; ++sy)
                for (int sx = 0; sx < SS; ++sx) {
                    const float px = x + (sx + 0.5f) / SS, py = y + (sy + 0.5f) / SS;
                    Rgb c = slides ? shadeSlides(px, py) : shade(px, py);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            const float n = SS * SS;
            pixels[y * W + x] = (uint32_t(toByte(sum.r / n)) << 24) | (uint32_t(toByte(sum.g / n)) << 16) |
                                (uint32_t(toByte(sum.b / n)) << 8) | 0xFFu;
        }
    FILE* f = std::fopen(argv[1], "w");
    if (!f) return 1;
    std::fprintf(f, "// Generated by make_thumbnail; do not edit.\n#include \"shell/thumbnail.h\"\n\n");
    std::fprintf(f, "namespace quirra {\nconst uint32_t %s[kThumbnailWidth * kThumbnailHeight] = {\n",
                 slides ? "kSlidesThumbnailPixels" : "kThumbnailPixels");
    for (int i = 0; i < W * H; ++i) std::fprintf(f, "0x%08Xu,%s", pixels[i], (i % 8 == 7) ? "\n" : " ");
    std::fprintf(f, "};\n}  // namespace quirra\n");
    return std::fclose(f) == 0 ? 0 : 1;
}
