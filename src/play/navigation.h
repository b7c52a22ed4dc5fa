// Which part of the document an instance shows: views in the paged layouts, a continuous
// scroll position in the scroll layouts, the navigation events and page-number jumps that
// move them, and the position text reported back to the host.
#pragma once

#include <string>
#include <vector>

#include "doc/kind.h"
#include "play/transition.h"

namespace quirra {

enum LayoutMode : int {
    kSingle = 0,
    kTwoPages = 1,
    kTwoPagesCover = 2,
    kScrollVertical = 3,
    kScrollHorizontal = 4,
};

// The internal layout code for a "Layout" parameter value of an instance kind.
int layoutModeFromValue(int kind, float layoutValue);
inline bool isScrollLayout(int mode) { return mode == kScrollVertical || mode == kScrollHorizontal; }

// Views of n pages in a layout.
int viewCountFor(int mode, int n);
int viewOfPageFor(int mode, int n, int page);
struct ViewPages {
    int count = 0;
    int page[2] = {0, 0};
};
ViewPages pagesOfViewFor(int mode, int n, int view);

// The host's navigation triggers.
enum class NavEvent : int { Prev, Next, First, Last };

// Parameter values navigation reads, refreshed from the instance's parameters.
struct NavSettings {
    int transition = 0;     // "Transition" option index
    float duration = 0.5f;  // "Duration", seconds
    bool loop = true;       // "Loop"
};

// Told whenever the position shown changed and the host should hear of it.
class PositionSink {
public:
    virtual void updatePositionDisplay() = 0;

protected:
    ~PositionSink() = default;
};

class Navigator {
public:
    // State (one set per instance).
    int layoutMode = kSingle;
    int previousLayoutMode = -1;
    int currentView = 0;
    double scrollPosition = 0.0;
    int anchorPage = 0;
    double pageChangeTime = 0.0;
    double autoPlayElapsed = 0.0;
    int shownLabelPage = -1;
    int shownLabelCount = -1;
    std::string shownDisplayName;
    TransitionState transition;
    ScrollAnimation scroll;

    // Document facts and settings.
    int kind = kKindPdf;
    int pageCount = 0;
    NavSettings settings;
    PositionSink* sink = nullptr;

    int viewCount() const { return viewCountFor(layoutMode, pageCount); }
    int viewOfPage(int page) const { return viewOfPageFor(layoutMode, pageCount, page); }
    ViewPages pagesOfView(int view) const { return pagesOfViewFor(layoutMode, pageCount, view); }
    bool scrolling() const { return isScrollLayout(layoutMode); }

    void goToView(int target, bool forward, double now);
    void scrollTo(double target, double now);
    void stepBy(int delta, double now, bool wrap);

    // Navigation update, step 1: the frame's events in arrival order, then the page jump.
    void handleInput(const std::vector<NavEvent>& events, bool jumpPending, float jumpValue, bool resumingFrame,
                     double now);
    // A page number typed by the user (0-based): paged layouts go to the view holding it, as a
    // page-number jump does (at once on a resuming frame); scroll layouts put it at the leading
    // edge. A page the document does not have changes nothing.
    void goToPage(int page, bool resumingFrame, double now);
    // Navigation update, steps 3 and 4: scroll move and label, transition end.
    void advance(double now);
    // Start of every frame: re-anchor when the layout changed.
    void applyLayoutChange(int mode);
    // After the navigation update.
    void updateAnchor();
    // Ends any transition and scroll move.
    void endAnimations();

    // "3 / 10", "3-4 / 10", or "No PDF" / "No images".
    std::string positionLabel() const;
    // The value 0..1 and display name the page-number parameter should carry.
    float displayValue() const;
    std::string displayName() const;

private:
    void notify() {
        if (sink) sink->updatePositionDisplay();
    }
};

}  // namespace quirra
