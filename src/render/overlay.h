// The plugin's own words on the output: the status card shown while a document has no pages
// (a prompt, "Loading..." or what went wrong) and the page-number label in the lower right.
#pragma once

#include <string>
#include <string_view>

#include "render/gl_resources.h"

namespace quirra {

// What the card reports about an instance.
struct StatusCardState {
    int kind = 0;                  // kDocKindPdf or kDocKindFolder
    const char* productName = "";  // the card's title
    std::string_view path;         // the document path last handed to the worker; empty: none chosen
    bool loading = false;          // a document is being opened, or its first state not yet taken
    double loadingSince = 0.0;     // clock time the loading began
    int code = 0;                  // DocError of the published state
};

struct StatusCardTexts {
    bool shown = false;  // false while a load is younger than kCardDelay
    std::string message;
    std::string secondLine;
    bool dots = false;  // the pulsing "Loading..." dots
};

// Loads shorter than this never show a card.
constexpr double kCardDelay = 0.5;

StatusCardTexts statusCardTexts(const StatusCardState& state, double now);
// The largest size from `size` down in steps of 8 % at which text fits maxWidth, or the first
// at or below 6 pixels.
float fittedTextSize(std::string_view text, float size, float maxWidth);

// The card in the middle of a W x H output, premultiplied over what is there, at an opacity
// (0..1) as it fades out.
void drawStatusCard(GlResources& gl, const StatusCardState& state, double now, int W, int H, float opacity = 1.f);
// The position label ("3 / 10") right-aligned in the lower right corner, with an outline.
void drawPageLabel(GlResources& gl, std::string_view label, int W, int H);

}  // namespace quirra
