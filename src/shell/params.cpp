/*
 * Builds the ordered parameter list that a Player declares to the host when it is constructed, and
 * parses the page number typed into one of those parameters. The instance kind picks the rows,
 * labels and defaults, and any kind other than kKindFolder gets the PDF set. A row's place in the
 * list is separate from its id, so code holding a ParamId needs the Player's hostIndexOf_ to find
 * the host's index. Nothing here keeps state: each call builds a fresh list.
 */
#include "shell/params.h"

#include "doc/text.h"

namespace quirra {
namespace {

// Rows land in specs in call order, which becomes the host order. Fields a helper does not set
// keep their ParamSpec defaults.
struct TableBuilder {
    std::vector<ParamSpec> specs;

    // Without hasRange, mn and mx are ignored and the row spans 0 to 1; ranged() is the helper
    // that passes true.
    void number(int id, const char* name, int type, const char* group, float def, float mn = 0.f, float mx = 1.f,
                bool hasRange = false) {
        ParamSpec s;
        s.id = id;
        s.name = name;
        s.type = type;
        s.group = group;
        s.defaultValue = def;
        s.minimum = hasRange ? mn : 0.f;
        s.maximum = hasRange ? mx : 1.f;
        s.hasRange = hasRange;
        specs.push_back(std::move(s));
    }
    void ranged(int id, const char* name, const char* group, float def, float mn, float mx) {
        number(id, name, kParamStandard, group, def, mn, mx, true);
    }
    // The value of an option row is an index into options, counted from 0 and stored as a float,
    // so def must be below the number of names.
    void option(int id, const char* name, const char* group, std::vector<std::string> options, int def) {
        ParamSpec s;
        s.id = id;
        s.name = name;
        s.type = kParamOption;
        s.group = group;
        s.defaultValue = static_cast<float>(def);
        s.optionNames = std::move(options);
        specs.push_back(std::move(s));
    }
    void text(int id, const char* name, int type, const char* group) {
        ParamSpec s;
        s.id = id;
        s.name = name;
        s.type = type;
        s.group = group;
        specs.push_back(std::move(s));
    }
};

}  // namespace

int typedPageNumber(const std::string& text) {
    const std::string digits = trimSpaces(text);
    // Nine digits at most: no page count comes near, and the number always fits.
    if (digits.empty() || digits.size() > 9) return 0;
    // "12" goes from 1 to 1 * 10 + 2 = 12. A typed "0" also ends as 0, which the frame treats as
    // no request.
    int page = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        page = page * 10 + (c - '0');
    }
    return page;
}

std::vector<std::string> fileExtensions(int kind) {
    if (kind == kKindFolder) return {"jpg", "jpeg", "png", "bmp", "gif", "tga", "psd", "webp", "jfif"};
    return {"pdf"};
}

std::vector<ParamSpec> parameterTable(int kind) {
    const bool pdf = kind != kKindFolder;
    const char* docGroup = pdf ? "PDF" : "Slides";
    TableBuilder t;

    t.text(kFile, "File", kParamFile, docGroup);
    t.number(kPrev, pdf ? "Prev Page" : "Prev Slide", kParamEvent, docGroup, 0.f);
    t.number(kNext, pdf ? "Next Page" : "Next Slide", kParamEvent, docGroup, 0.f);
    // Declared without a range, so the value stays within 0 to 1 however many pages there are.
    t.number(kPage, pdf ? "Page" : "Slide", kParamStandard, docGroup, 0.f);
    t.number(kFirst, pdf ? "First Page" : "First Slide", kParamEvent, docGroup, 0.f);
    t.number(kLast, pdf ? "Last Page" : "Last Slide", kParamEvent, docGroup, 0.f);
    // The branches add one row or three, so later positions differ by kind: kTransition, id 10,
    // sits at index 7 for PDF and 9 for folders.
    if (pdf) {
        t.text(kPassword, "Password", kParamText, "PDF");
    } else {
        t.option(kOrder, "Order", "Slides", {"Name", "Oldest First", "Newest First", "Shuffle"}, 0);
        t.number(kWatchFolder, "Watch Folder", kParamBoolean, "Slides", 1.f);
        t.number(kJumpToNew, "Jump To New", kParamBoolean, "Slides", 0.f);
    }

    // The chosen index goes to the navigator unchanged, so the order of these names carries
    // meaning.
    t.option(kTransition, "Transition", "Transition",
             {"Cut", "Fade", "Slide", "Push", "Zoom", "Wipe", "Flip", "Page Curl", "Blur"}, pdf ? 0 : 1);
    t.ranged(kDuration, "Duration", "Transition", pdf ? 0.5f : 0.8f, 0.f, 3.f);
    t.option(kDirection, "Direction", "Transition", {"Auto", "Left", "Right", "Up", "Down"}, 0);

    t.number(kAutoPlay, "Auto Play", kParamBoolean, "Auto Play", pdf ? 0.f : 1.f);
    t.option(kTiming, "Timing", "Auto Play", {"Seconds", "Beats (BPM)"}, 0);
    t.ranged(kSeconds, "Seconds", "Auto Play", 5.f, 0.5f, 60.f);
    // The default 3 is an index and selects "8", not three beats.
    t.option(kBeats, "Beats", "Auto Play", {"1", "2", "4", "8", "16", "32"}, 3);
    t.number(kLoop, "Loop", kParamBoolean, "Auto Play", 1.f);

    // The same index means different layouts per kind: 2 is "Two Pages + Cover" for PDF but
    // "Scroll Vertical" for folders. Readers therefore need the kind as well, as
    // layoutModeFromValue takes it.
    if (pdf)
        t.option(kLayout, "Layout", "Layout",
                 {"Single Page", "Two Pages", "Two Pages + Cover", "Scroll Vertical", "Scroll Horizontal"}, 0);
    else
        t.option(kLayout, "Layout", "Layout", {"Single", "Two Up", "Scroll Vertical", "Scroll Horizontal"}, 0);
    t.option(kFit, "Fit", "Layout", {"Fit", "Fill", "Stretch", "Fit Width", "Fit Height"}, 0);
    t.ranged(kZoom, "Zoom", "Layout", 1.f, 1.f, 8.f);
    t.ranged(kPanX, "Pan X", "Layout", 0.f, -1.f, 1.f);
    t.ranged(kPanY, "Pan Y", "Layout", 0.f, -1.f, 1.f);
    t.option(kRotate, "Rotate", "Layout", {"0", "90", "180", "270"}, 0);
    t.ranged(kMargin, "Margin", "Layout", 0.f, 0.f, 0.4f);
    t.ranged(kSpacing, "Spacing", "Layout", 0.02f, 0.f, 0.25f);
    if (pdf) t.number(kAutoTrim, "Auto Trim", kParamBoolean, "Layout", 0.f);
    t.ranged(kScrollSpeed, "Scroll Speed", "Layout", 0.f, -1.f, 1.f);
    t.option(kMotion, "Motion", "Layout", {"Off", "Slow Zoom In", "Slow Zoom Out", "Ken Burns"}, 0);
    t.ranged(kMotionAmount, "Motion Amount", "Layout", 0.5f, 0.f, 1.f);

    if (pdf) t.option(kPaper, "Paper", "Look", {"White", "Transparent", "Remove White", "Dark Mode"}, 0);
    t.option(kBackground, "Background", "Look", {"Transparent", "Color", "Blur Fill"}, pdf ? 0 : 2);
    // Together the four defaults give opaque black: zero brightness with full alpha.
    t.number(kBgColorHue, "BG Color", kParamHue, "Look", 0.f);
    t.number(kBgColorSat, "BG Color_Sat", kParamSaturation, "Look", 0.f);
    t.number(kBgColorBri, "BG Color_Bri", kParamBrightness, "Look", 0.f);
    t.number(kBgColorAlpha, "BG Color_Alpha", kParamAlpha, "Look", 1.f);
    t.ranged(kShadow, "Shadow", "Look", 0.f, 0.f, 1.f);
    t.ranged(kCorners, "Corners", "Look", 0.f, 0.f, 1.f);
    t.number(kPageNumber, pdf ? "Page Number" : "Slide Number", kParamBoolean, "Look", 0.f);
    t.option(kQuality, "Quality", "Look", {"Sharp", "Fast"}, 0);
    // Added after the first release: at the end, so that saved compositions keep their values.
    t.option(kCards, "Cards", "Look", {"On", "Off"}, 0);
    // Shares the "PDF" group by name although its position is far from that group's other rows.
    if (pdf) t.text(kGoToPage, "Go To Page", kParamText, "PDF");
    return t.specs;
}

}  // namespace quirra
