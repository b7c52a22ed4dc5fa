// The parameter table: fixed identifiers, FFGL type codes, the per-kind declaration list.
#pragma once

#include <string>
#include <vector>

#include "doc/kind.h"

namespace quirra {

enum ParamId : int {
    kFile = 0,
    kPrev = 1,
    kNext = 2,
    kPage = 3,
    kFirst = 4,
    kLast = 5,
    kPassword = 6,
    kOrder = 7,
    kWatchFolder = 8,
    kJumpToNew = 9,
    kTransition = 10,
    kDuration = 11,
    kDirection = 12,
    kAutoPlay = 13,
    kTiming = 14,
    kSeconds = 15,
    kBeats = 16,
    kLoop = 17,
    kLayout = 18,
    kFit = 19,
    kZoom = 20,
    kPanX = 21,
    kPanY = 22,
    kRotate = 23,
    kMargin = 24,
    kSpacing = 25,
    kAutoTrim = 26,
    kScrollSpeed = 27,
    kMotion = 28,
    kMotionAmount = 29,
    kPaper = 30,
    kBackground = 31,
    kBgColorHue = 32,
    kBgColorSat = 33,
    kBgColorBri = 34,
    kBgColorAlpha = 35,
    kShadow = 36,
    kCorners = 37,
    kPageNumber = 38,
    kQuality = 39,
    kCards = 40,
    kGoToPage = 41,
};
constexpr int kParamIdCount = 42;
constexpr int kMaxParams = 64;

// These numbers are FFGL's own type codes, so they cannot be renumbered freely.
enum ParamType : int {
    kParamBoolean = 0,
    kParamEvent = 1,
    kParamStandard = 10,
    kParamOption = 11,
    kParamFile = 14,
    kParamText = 100,
    kParamHue = 200,
    kParamSaturation = 201,
    kParamBrightness = 202,
    kParamAlpha = 203,
};

struct ProductConfig {
    int kind;
    const char* productName;
};

// One row of the table. Which fields matter depends on type: optionNames is filled for option
// rows, where defaultValue is an index into it, and hasRange marks rows with limits of their own.
struct ParamSpec {
    int id = 0;
    std::string name;
    int type = 0;
    std::string group;
    float defaultValue = 0.f;
    float minimum = 0.f;
    float maximum = 1.f;
    bool hasRange = false;
    std::vector<std::string> optionNames;
    std::string defaultText;
};

inline bool isTextParam(int type) { return type == kParamText || type == kParamFile; }

// The full parameter list of an instance kind, in host order.
std::vector<ParamSpec> parameterTable(int kind);

// The page a "Go To Page" text asks for, counted from 1: a whole number of decimal digits,
// with spaces (bytes 32 and below) around it allowed; 0 for blank or any other text.
int typedPageNumber(const std::string& text);

// File extensions of "File" for the kind, without dots.
std::vector<std::string> fileExtensions(int kind);

}  // namespace quirra
