/*
 * Turns navigation events, typed page numbers and jumps into a current view or a scroll position.
 * Pure functions map between pages and views, and the Navigator builds its moves on them. Paged
 * moves change the current view at once and leave a transition record behind, while scroll moves
 * only set a target that advance() then eases the position towards. A frame runs applyLayoutChange
 * first, then input, then advance, and updateAnchor last, because the anchor page stored there is
 * what the next layout change returns to.
 */
#include "play/navigation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quirra {

namespace {

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The first fmod keeps the sign of x, so n is added and the remainder taken again: with 10 pages,
// -0.5 becomes 9.5. The outer fmod also brings positive inputs back below n.
double wrapPosition(double x, int n) { return std::fmod(std::fmod(x, n) + n, n); }

// Leading page of a scroll position, with a little slack for positions just short of a page.
int leadingPage(double position) { return static_cast<int>(std::floor(position + 0.0001)); }

}  // namespace

int layoutModeFromValue(int kind, float layoutValue) {
    // Adding 0.5 before the cast rounds a non-negative host value to the nearest index.
    const int option = static_cast<int>(layoutValue + 0.5f);
    // A folder has no cover layout, so its options from 2 up sit one below the layout codes:
    // option 2 is kScrollVertical, which is 3.
    if (kind == kKindFolder) {
        switch (option) {
            case 0: return kSingle;
            case 1: return kTwoPages;
            case 2: return kScrollVertical;
            default: return kScrollHorizontal;
        }
    }
    return clampInt(option, 0, 4);
}

int viewCountFor(int mode, int n) {
    if (n <= 0) return 0;
    if (mode == kTwoPages) return (n + 1) / 2;
    // Page 0 stands alone and the rest pair up: 5 pages give 0, 1-2 and 3-4, so 3 views; 4 pages
    // also give 3, the last holding one page.
    if (mode == kTwoPagesCover) return n / 2 + 1;
    return n;
}

// Inverse of pagesOfViewFor. An out-of-range page is clamped, and an empty document gives view 0.
int viewOfPageFor(int mode, int n, int page) {
    const int p = clampInt(page, 0, std::max(n - 1, 0));
    if (mode == kTwoPages) return p / 2;
    if (mode == kTwoPagesCover) return (p + 1) / 2;
    return p;
}

// An empty document gives a count of 0, which callers must check before using page[0]. An
// out-of-range view is clamped to the nearest existing one.
ViewPages pagesOfViewFor(int mode, int n, int view) {
    ViewPages out;
    if (n <= 0) return out;
    const int v = clampInt(view, 0, viewCountFor(mode, n) - 1);
    if (mode == kTwoPages) {
        out.page[out.count++] = 2 * v;
        if (2 * v + 1 < n) out.page[out.count++] = 2 * v + 1;
    } else if (mode == kTwoPagesCover) {
        if (v == 0) {
            out.page[out.count++] = 0;
        } else {
            out.page[out.count++] = 2 * v - 1;
            if (2 * v < n) out.page[out.count++] = 2 * v;
        }
    } else {
        out.page[out.count++] = v;
    }
    return out;
}

void Navigator::goToView(int target, bool forward, double now) {
    const int c = viewCount();
    if (c < 1) return;
    target = clampInt(target, 0, c - 1);
    // Going to the view already shown neither restarts the auto-play clock nor notifies the sink.
    if (target == currentView) return;
    if (settings.transition != 0 && settings.duration > static_cast<float>(kMinTransitionDuration)) {
        transition.active = true;
        transition.type = settings.transition;
        transition.forward = forward;
        // Must be read before currentView is overwritten below.
        transition.fromView = currentView;
        transition.toView = target;
        transition.startTime = now;
        transition.duration = settings.duration;
    } else {
        transition.active = false;
    }
    currentView = target;
    autoPlayElapsed = 0.0;
    pageChangeTime = now;
    notify();
}

// Starts a move or, without a transition, sets the position directly. It doesn't notify: advance()
// does so once the leading page differs from the last one reported.
void Navigator::scrollTo(double target, double now) {
    const int n = pageCount;
    if (n < 1) return;
    // With looping the target may lie outside [0, n), so that the strip runs on across the seam
    // instead of back through the whole document.
    if (!settings.loop) target = std::clamp(target, 0.0, static_cast<double>(n - 1));
    if (settings.duration >= static_cast<float>(kMinTransitionDuration) && settings.transition != 0) {
        scroll.active = true;
        scroll.startPosition = scrollPosition;
        scroll.target = target;
        scroll.reached = scrollPosition;
        scroll.startTime = now;
        scroll.duration = std::max(static_cast<double>(settings.duration), kMinScrollDuration);
    } else {
        scroll.active = false;
        scrollPosition = settings.loop ? wrapPosition(target, n) : target;
    }
    autoPlayElapsed = 0.0;
}

void Navigator::stepBy(int delta, double now, bool wrap) {
    if (!scrolling()) {
        const int c = viewCount();
        int t = currentView + delta;
        // A step past an end lands on the opposite end, or stays on this one without wrap, where
        // goToView then does nothing.
        if (t >= c) t = wrap ? 0 : c - 1;
        if (t < 0) t = wrap ? c - 1 : 0;
        goToView(t, delta > 0, now);
        return;
    }
    const int n = pageCount;
    if (n < 1) return;
    // A step during a move builds on its target.
    const double base = scroll.active ? scroll.target : scrollPosition;
    // Goes to the next page boundary in the step's direction: from 2.5, forward gives 3 and back
    // gives 2. The 0.001 slack treats 2.9995 as page 3, so forward gives 4 rather than a barely
    // visible move to 3.
    const double t = delta > 0 ? std::floor(base + 0.001) + 1.0 : std::ceil(base - 0.001) - 1.0;
    if (!wrap) {
        scrollTo(std::clamp(t, 0.0, static_cast<double>(n - 1)), now);
        return;
    }
    // The target counts like the running move, which may have gone round since it began; the new
    // move starts from the wrapped position. Both are carried by whole rounds: the target by
    // those the move went round, and by those that leave the distance from where the strip is
    // under one round, in the direction it has to go.
    const double from = scroll.active ? scroll.reached : scrollPosition;
    // With 10 pages, a move from 9 to 11 that has reached 10.2 shows position 0.2, so one lap was
    // run. The next step has t = 12 and becomes target 2, a short move on from 0.2.
    const double lapsRun = std::round((from - scrollPosition) / n);
    const double lapsLeft = std::trunc((t - from) / n);
    scrollTo(t - (lapsRun + lapsLeft) * n, now);
}

// Events apply one after another, so two Next events in a frame move two steps. The jump comes
// last and overrides where they led.
void Navigator::handleInput(const std::vector<NavEvent>& events, bool jumpPending, float jumpValue,
                            bool resumingFrame, double now) {
    const int n = pageCount;
    for (NavEvent event : events) {
        switch (event) {
            case NavEvent::Prev: stepBy(-1, now, settings.loop); break;
            case NavEvent::Next: stepBy(+1, now, settings.loop); break;
            case NavEvent::First:
                if (scrolling())
                    scrollTo(0.0, now);
                else
                    goToView(0, false, now);
                break;
            case NavEvent::Last:
                if (scrolling())
                    scrollTo(n - 1, now);
                else
                    goToView(viewCount() - 1, true, now);
                break;
            default: break;
        }
    }
    if (!jumpPending || n <= 0) return;
    if (!scrolling()) {
        const int c = viewCount();
        // Inverse of displayValue: with 11 views, 0.5 gives view 5. Rounding returns a reported
        // value to the view it came from despite float error.
        const int target = c > 1 ? static_cast<int>(std::lroundf(static_cast<float>(c - 1) * jumpValue)) : 0;
        if (target != currentView) {
            goToView(target, currentView < target, now);
            // After a pause the jump shows at once.
            if (resumingFrame) transition.active = false;
        }
    } else {
        // A running move would overwrite the new position in the next advance().
        scroll.active = false;
        scrollPosition = static_cast<double>(n - 1) * jumpValue;
    }
}

void Navigator::goToPage(int page, bool resumingFrame, double now) {
    if (page < 0 || page >= pageCount) return;
    if (!scrolling()) {
        const int target = viewOfPage(page);
        if (target == currentView) return;
        goToView(target, currentView < target, now);
        if (resumingFrame) transition.active = false;
        return;
    }
    scroll.active = false;
    scrollPosition = page;
    notify();
}

void Navigator::advance(double now) {
    const int n = pageCount;
    if (scrolling()) {
        if (scroll.active && n >= 1) {
            const double elapsed = now - scroll.startTime;
            double position = scroll.startPosition + (scroll.target - scroll.startPosition) *
                                                         ease(static_cast<float>(elapsed / scroll.duration));
            const bool ended = elapsed >= scroll.duration;
            // Kept before wrapping, so stepBy can tell how many rounds the move has gone from its
            // difference to scrollPosition.
            scroll.reached = position;
            if (ended) {
                scroll.active = false;
                // Lands on the target itself, free of rounding in the eased value.
                position = scroll.target;
            }
            // Every reader sees a position in [0, n); only "Loop" sets targets outside it.
            if (position < 0.0 || position >= n) {
                position = wrapPosition(position, n);
                if (ended) scroll.target = position;
            }
            scrollPosition = position;
        }
        const int k = leadingPage(scrollPosition);
        // Compares the page count too, so a changed document is reported even when the leading
        // page stays the same. The initial -1 makes the first call report.
        if (k != shownLabelPage || n != shownLabelCount) {
            shownLabelPage = k;
            shownLabelCount = n;
            notify();
        }
    }
    if (transition.active && now - transition.startTime >= transition.duration) transition.active = false;
}

// The first call only records the mode. Later changes keep the anchor page in sight: page 4 in
// single pages becomes view 2 in two pages. layoutMode has to be set first, since scrolling() and
// viewOfPage() read it.
void Navigator::applyLayoutChange(int mode) {
    layoutMode = mode;
    if (previousLayoutMode >= 0 && mode != previousLayoutMode && pageCount > 0) {
        endAnimations();
        if (scrolling())
            scrollPosition = anchorPage;
        else
            currentView = viewOfPage(anchorPage);
        notify();
    }
    previousLayoutMode = mode;
}

void Navigator::updateAnchor() {
    if (!scrolling()) {
        const ViewPages pages = pagesOfView(currentView);
        anchorPage = pages.count > 0 ? pages.page[0] : 0;
    } else {
        // The position can lie beyond the last page if the page count shrank, hence the clamp.
        anchorPage = clampInt(leadingPage(scrollPosition), 0, std::max(pageCount - 1, 0));
    }
}

// A stopped scroll stays where it is and doesn't jump to its target.
void Navigator::endAnimations() {
    transition.active = false;
    scroll.active = false;
}

std::string Navigator::positionLabel() const {
    const int n = pageCount;
    if (n < 1) return kind == kKindFolder ? "No images" : "No PDF";
    char buffer[64];
    if (!scrolling()) {
        const ViewPages pages = pagesOfView(currentView);
        if (pages.count == 2)
            std::snprintf(buffer, sizeof buffer, "%d-%d / %d", pages.page[0] + 1, pages.page[1] + 1, n);
        else
            std::snprintf(buffer, sizeof buffer, "%d / %d", pages.page[0] + 1, n);
    } else {
        // Limits the label to existing pages: a negative leading page reads as 1, one past the end
        // as n.
        const int k = std::min(leadingPage(scrollPosition), n - 1);
        std::snprintf(buffer, sizeof buffer, "%d / %d", k < 0 ? 1 : k + 1, n);
    }
    return buffer;
}

float Navigator::displayValue() const {
    const int n = pageCount;
    if (!scrolling()) {
        const int c = viewCount();
        // The first view gives 0 and the last 1; a single view gives 0, which avoids dividing by
        // zero.
        return c >= 2 ? static_cast<float>(currentView) / static_cast<float>(c - 1) : 0.f;
    }
    if (n < 2) return 0.f;
    return std::clamp(static_cast<float>(leadingPage(scrollPosition)) / static_cast<float>(n - 1), 0.f, 1.f);
}

std::string Navigator::displayName() const {
    const bool folder = kind == kKindFolder;
    std::string name = folder ? "Slide " : "Page ";
    // Without pages the name uses its own wording in brackets, not the text of positionLabel().
    if (pageCount > 0)
        name += positionLabel();
    else
        name += folder ? "(no images)" : "(no PDF)";
    return name;
}

}  // namespace quirra
