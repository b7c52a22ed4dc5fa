// The plugin's shader texts. They are fixed: the drawing code relies on their uniforms and
// on their output, so edit them only together with the code that sets those uniforms.
#include "render/shaders.h"

#include <initializer_list>
#include <utility>

namespace quirra {

// Vertex shader shared by the "page", "rect" and "blur" programs: the corner
// index comes from the unit-corner quad, the position and texture coordinate from uniforms.
const char* const kQuadVertexShader = R"glsl(#version 410 core
layout(location = 0) in vec2 aPos;   // corner id in (0..1, 0..1)
uniform vec4 uP[4];                  // clip-space corners (with w for perspective)
uniform vec2 uUV[4];
out vec2 vUV;
void main(){
	int i = int(aPos.x + 0.5) + 2 * int(aPos.y + 0.5);
	gl_Position = uP[i];
	vUV = uUV[i];
}
)glsl";

// "page": one page or tile, with paper treatment, rounded corners, wipe and page curl.
const char* const kPageFragmentShader = R"glsl(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uTex;      // sharp picture tile (or the thumbnail when nothing sharper exists)
uniform sampler2D uThumb;    // thumbnail of the whole page
uniform vec4  uTexReg;       // page region covered by uTex  (x0,y0,x1,y1, page coords 0..1, y down)
uniform vec4  uView;         // page region shown by this page (auto trim)
uniform int   uRot;          // user rotation, quarter turns clockwise
uniform float uWeight;       // opacity / blend weight
uniform float uThumbMix;     // 0 = uTex, 1 = thumbnail (blur transition, sharpening fade)
uniform int   uPaper;        // 0 white, 1 transparent, 2 remove white, 3 dark mode
uniform vec2  uSize;         // page size in px (for round corners)
uniform float uRadius;       // corner radius px
uniform int   uWipeMode;     // 0 none, 1 incoming (behind the edge), 2 outgoing (ahead of the edge)
uniform vec4  uWipe;         // dir.xy, edge position px, softness px
uniform vec4  uOut;          // output: its lower-left corner in framebuffer px, then its size px
uniform int   uCurl;         // 1: draws a curling page (the quad covers the screen or a tile)
uniform vec4  uCurlBox;      // page box on screen: x, y (top), w, h  (px)
uniform vec4  uCurlP;        // fold position px, radius px, side (+1 starts at the right edge), tilt rad
uniform int   uCurlPart;     // 0 everything, 1 only the flat page, 2 only the curling part (tiled pages)

// This fragment in output pixels: origin at the output's top-left corner, y down.
vec2 outputPixel(){
	return vec2(gl_FragCoord.x - uOut.x, uOut.y + uOut.w - gl_FragCoord.y);
}

vec2 unrotate(vec2 d){
	if (uRot == 1) return vec2(d.y, 1.0 - d.x);
	if (uRot == 2) return vec2(1.0 - d.x, 1.0 - d.y);
	if (uRot == 3) return vec2(1.0 - d.y, d.x);
	return d;
}

vec4 paper(vec4 c){
	if (uPaper < 2) return c;
	float a = max(c.a, 1e-5);
	vec3 s = clamp(c.rgb / a, 0.0, 1.0);
	if (uPaper == 2){
		float al = max(max(1.0 - s.r, 1.0 - s.g), 1.0 - s.b);
		vec3 f = max(s - vec3(1.0 - al), vec3(0.0));
		return vec4(f * c.a, al * c.a);
	}
	float L = dot(s, vec3(0.299, 0.587, 0.114));
	vec3 s2 = clamp(s + vec3(1.0 - 2.0 * L), 0.0, 1.0);
	return vec4(s2 * c.a, c.a);
}

vec4 samplePage(vec2 d){
	vec2 q = unrotate(clamp(d, 0.0, 1.0));
	vec2 p = mix(uView.xy, uView.zw, q);
	vec2 t = (p - uTexReg.xy) / max(uTexReg.zw - uTexReg.xy, vec2(1e-6));
	vec4 c = texture(uTex, t);
	if (uThumbMix > 0.0) c = mix(c, texture(uThumb, p), uThumbMix);
	return paper(c);
}

float roundMask(vec2 d){
	if (uRadius <= 0.0) return 1.0;
	vec2 p = (d - 0.5) * uSize;
	vec2 b = uSize * 0.5 - vec2(uRadius);
	vec2 q = abs(p) - b;
	float dist = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - uRadius;
	return clamp(0.5 - dist, 0.0, 1.0);
}

vec2 toBox(float X, float Y){             // curl coords -> px inside the page box
	float ct = cos(uCurlP.w), st = sin(uCurlP.w);
	float x = X * ct - Y * st;
	float y = X * st + Y * ct;
	float bx = (uCurlP.z > 0.0) ? (uCurlBox.z - x) : x;
	return vec2(bx, y + uCurlBox.w * 0.5);
}

float inside(vec2 b){                      // 1 inside the page box, soft 1 px edge
	float e = min(min(b.x, uCurlBox.z - b.x), min(b.y, uCurlBox.w - b.y));
	return clamp(e + 0.5, 0.0, 1.0);
}

vec4 backSide(vec4 c, float shade){
	vec3 back = mix(vec3(0.94), clamp(c.rgb / max(c.a, 1e-5), 0.0, 1.0), 0.10) * shade;
	float a = max(c.a, 0.85);
	return vec4(back * a, a);
}

vec4 curl(){
	vec2 sp = outputPixel() - uCurlBox.xy;
	float W = uCurlBox.z, H = uCurlBox.w;
	float X = (uCurlP.z > 0.0) ? (W - sp.x) : sp.x;
	float Y = sp.y - H * 0.5;
	float ct = cos(uCurlP.w), st = sin(uCurlP.w);
	float Xr = X * ct + Y * st;
	float Yr = -X * st + Y * ct;
	float F = uCurlP.x, r = max(uCurlP.y, 1.0);
	const float PI = 3.14159265;
	// 1) flat page, with the folded-back part lying on top of it
	if (Xr >= F){
		vec2 b2 = toBox(Xr, Yr);
		vec4 f = (uCurlPart == 2) ? vec4(0.0) : samplePage(b2 / vec2(W, H)) * inside(b2);
		if (uCurlPart == 1) return f;
		float Xo = 2.0 * F - PI * r - Xr;
		vec2 b = toBox(Xo, Yr);
		float m = (Xo >= 0.0) ? inside(b) : 0.0;
		if (m > 0.0){
			vec4 bk = backSide(samplePage(b / vec2(W, H)), 0.93) * m;
			return bk + f * (1.0 - bk.a);
		}
		return f;
	}
	if (uCurlPart == 1) return vec4(0.0);
	// 2) on the cylinder
	if (Xr >= F - r){
		float ph1 = asin(clamp((F - Xr) / r, -1.0, 1.0));
		float ph2 = PI - ph1;
		float Xo2 = F - r * ph2;
		vec2 b2 = toBox(Xo2, Yr);
		float m2 = (Xo2 >= 0.0) ? inside(b2) : 0.0;
		vec4 res = vec4(0.0);
		float Xo1 = F - r * ph1;
		vec2 b1 = toBox(Xo1, Yr);
		float m1 = (Xo1 >= 0.0) ? inside(b1) : 0.0;
		if (m1 > 0.0){
			vec4 c = samplePage(b1 / vec2(W, H));
			float sh = 0.72 + 0.28 * cos(ph1);
			res = vec4(c.rgb * sh, c.a) * m1;
		}
		if (m2 > 0.0){
			vec4 bk = backSide(samplePage(b2 / vec2(W, H)), 0.80 + 0.20 * sin(ph2 * 0.5 + 0.6)) * m2;
			res = bk + res * (1.0 - bk.a);
		}
		return res;
	}
	// 3) revealed area: soft shadow cast by the curl onto the next page
	vec2 b = toBox(Xr, Yr);
	float onPage = inside(b);
	float s = 1.0 - smoothstep(0.0, r * 1.6, (F - r) - Xr);
	return vec4(0.0, 0.0, 0.0, 0.38 * s * onPage);
}

void main(){
	vec4 c;
	if (uCurl == 1) c = curl();
	else c = samplePage(vUV) * roundMask(vUV);
	float w = uWeight;
	if (uWipeMode != 0){
		vec2 sp = outputPixel();
		float m = smoothstep(uWipe.z - uWipe.w, uWipe.z + uWipe.w, dot(sp, uWipe.xy));
		w *= (uWipeMode == 1) ? (1.0 - m) : m;
	}
	fragColor = c * w;
}
)glsl";

// "rect": a rounded, optionally blurred rectangle in premultiplied colour.
const char* const kRectFragmentShader = R"glsl(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform vec4  uColor;    // premultiplied
uniform vec2  uSize;     // rectangle size px
uniform float uRadius;
uniform float uBlur;     // 0: crisp 1 px edge
uniform float uExpand;   // the quad is larger than the rectangle by this many px on each side
void main(){
	vec2 full = uSize + vec2(2.0 * uExpand);
	vec2 p = (vUV - 0.5) * full;
	float r = min(uRadius, 0.5 * min(uSize.x, uSize.y));
	vec2 b = uSize * 0.5 - vec2(r);
	vec2 q = abs(p) - b;
	float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
	float a = (uBlur > 0.5) ? (1.0 - smoothstep(-uBlur, uBlur, d)) : clamp(0.5 - d, 0.0, 1.0);
	fragColor = uColor * a;
}
)glsl";

// "blur": two blurred thumbnails mixed, for the blur transition.
const char* const kBlurFragmentShader = R"glsl(#version 410 core
in vec2 vUV;              // screen uv, y down
out vec4 fragColor;
uniform sampler2D uA;
uniform sampler2D uB;
uniform vec4  uMapA;      // screen uv -> page display uv : scale.xy, offset.xy
uniform vec4  uMapB;
uniform int   uRotA;
uniform int   uRotB;
uniform float uMix;       // 0 = A, 1 = B
uniform float uDim;
uniform float uSpread;    // tap distance in thumb uv

vec2 rot(vec2 d, int r){
	if (r == 1) return vec2(d.y, 1.0 - d.x);
	if (r == 2) return vec2(1.0 - d.x, 1.0 - d.y);
	if (r == 3) return vec2(1.0 - d.y, d.x);
	return d;
}
vec4 blurAt(sampler2D t, vec2 uv){
	vec4 s = vec4(0.0);
	float tot = 0.0;
	for (int y = -2; y <= 2; ++y)
		for (int x = -2; x <= 2; ++x){
			float w = exp(-0.35 * float(x * x + y * y));
			s += texture(t, clamp(uv + vec2(x, y) * uSpread, 0.0, 1.0)) * w;
			tot += w;
		}
	return s / tot;
}
void main(){
	vec2 a = rot(clamp((vUV - 0.5) * uMapA.xy + 0.5 + uMapA.zw, 0.0, 1.0), uRotA);
	vec2 b = rot(clamp((vUV - 0.5) * uMapB.xy + 0.5 + uMapB.zw, 0.0, 1.0), uRotB);
	vec4 ca = blurAt(uA, a);
	vec4 cb = blurAt(uB, b);
	vec4 c = mix(ca, cb, uMix);
	c.rgb *= uDim;
	fragColor = vec4(c.rgb, c.a);
}
)glsl";

// "text": glyph quads from the vertex buffer.
const char* const kTextVertexShader = R"glsl(#version 410 core
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
out vec2 vUV;
void main(){ vUV = aUV; gl_Position = vec4(aPos, 0.0, 1.0); }
)glsl";

// "text": signed-distance-field glyphs with an optional outline and weight.
const char* const kTextFragmentShader = R"glsl(#version 410 core
in vec2 vUV;
out vec4 fragColor;
uniform sampler2D uAtlas;
uniform vec4 uColor;   // straight rgb, a
uniform vec4 uOutline; // rgb, a
uniform vec4 uParams;  // x: px per sdf unit, y: outline px, z: weight px
void main(){
	float v = texture(uAtlas, vUV).r;
	float d = (0.5 - v) * uParams.x;          // signed distance in screen px (+ outside)
	float fa = clamp(0.5 - d + uParams.z, 0.0, 1.0);
	float oa = clamp(0.5 - (d - uParams.y), 0.0, 1.0) * step(0.001, uParams.y);
	float F = fa * uColor.a;
	float O = oa * uOutline.a;
	vec3 rgb = uColor.rgb * F + uOutline.rgb * O * (1.0 - F);
	float a = F + O * (1.0 - F);
	fragColor = vec4(rgb, a);
}
)glsl";

namespace {

// The text with uniform declarations turned into constants.
std::string withConstants(const char* source, std::initializer_list<std::pair<const char*, const char*>> constants) {
    // Works on its own copy, so the shared shader text stays whole for the full program. The copy
    // also lets a caller pass the c_str() of a string and assign the result back to that same
    // string: the source is read completely here, before the assignment replaces the buffer it
    // points into.
    std::string text = source;
    // Pairs are applied in order, each one searching from the start of the text as the earlier
    // pairs left it.
    for (const auto& [declaration, constant] : constants) {
        // The match is character for character, so the declaration must have the same padding as
        // the shader text, such as the three spaces in "uniform int   uCurl;". The closing
        // semicolon matters too: it keeps that search from stopping at uCurlPart, whose name
        // begins the same way. Only the first match is replaced, which is enough because GLSL
        // declares a uniform once.
        const size_t at = text.find(declaration);
        // One missing declaration gives up the whole text rather than returning one that is only
        // partly specialised. The empty result carries through chained calls: a search in an empty
        // text finds nothing, so the next call returns empty as well.
        if (at == std::string::npos) return {};
        // The length removed is that of the declaration, not of the constant, since the two
        // differ: "uniform int   uCurl;" has 20 characters and "const int     uCurl = 0;" has 24,
        // so the text after it moves by 4. The comment behind the declaration stays, and since
        // neither string holds a line break, line numbers in a compile log still match the full
        // shader text.
        text.replace(at, std::char_traits<char>::length(declaration), constant);
    }
    return text;
}

}  // namespace

// Builds the text step by step, one group of constants for each bit that is clear in keep. With
// keep = 0, the uniforms uCurl, uWipeMode, uPaper, uRadius and uThumbMix all become constants;
// with keep = 5 (wipe and preview mix) only uCurl, uPaper and uRadius do; with keep = 7 only uCurl
// does. A uniform turned into a constant has location -1 in the linked program, and GL silently
// ignores values set there, so a draw that needs the feature must use a text that keeps it.
std::string pageFragmentShaderWithout(unsigned keep) {
    // No bit keeps the curl, so a curling page needs the full text. With uCurl fixed at 0, main()
    // takes the samplePage(vUV) * roundMask(vUV) branch, and uCurlBox, uCurlP and uCurlPart, read
    // only by the curl code, no longer affect the result.
    std::string text = withConstants(kPageFragmentShader, {{"uniform int   uCurl;", "const int     uCurl = 0;"}});
    // With mode 0 main() skips the smoothstep along the wipe edge and the page is weighted by
    // uWeight alone. As the curl is already gone, nothing then calls outputPixel(), so uOut has no
    // effect on this variant either.
    if (!(keep & kKeepWipe)) text = withConstants(text.c_str(), {{"uniform int   uWipeMode;", "const int     uWipeMode = 0;"}});
    // Paper and corners share one bit, so a page that needs either of them must keep both. Paper 0
    // stands for white and transparent alike, because paper() returns the colour unchanged for
    // values below 2; only remove white (2) and dark mode (3) need the treatment. A radius of 0.0
    // makes roundMask() return 1.0 before it reads uSize.
    if (!(keep & kKeepTreatment))
        text = withConstants(text.c_str(), {{"uniform int   uPaper;", "const int     uPaper = 0;"},
                                            {"uniform float uRadius;", "const float   uRadius = 0.0;"}});
    // With the mix fixed at 0.0, samplePage() reads uTex only and saves the second texture fetch
    // from uThumb for each fragment. It gives the same picture as the full text only while the mix
    // would be 0; during a fade from the preview this variant would show uTex at full strength at
    // once.
    if (!(keep & kKeepPreviewMix))
        text = withConstants(text.c_str(), {{"uniform float uThumbMix;", "const float   uThumbMix = 0.0;"}});
    // Either the complete specialised text or an empty string if one of the steps failed, so a
    // single check for empty covers them all.
    return text;
}

// Fixing the mix at 0 makes mix(ca, cb, uMix) equal to ca, so the second picture with its map and
// rotation no longer matters. blurAt() takes 5 x 5 = 25 taps for each picture, so dropping the
// second one cuts the texture reads of a fragment from 50 to 25. uDim and uSpread still apply as
// in the full text.
std::string singleBlurFragmentShader() {
    // The float declarations in that text have a single space after the type, unlike the int ones,
    // and the search string has to follow this spacing.
    return withConstants(kBlurFragmentShader, {{"uniform float uMix;", "const float   uMix = 0.0;"}});
}

}  // namespace quirra
