// One instance of the plugin: its parameters, its document request and link to the render
// worker, its frame clock and its GL resources.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "doc/worker.h"
#include "ffgl/plugin.h"
#include "play/auto_play.h"
#include "play/beat_clock.h"
#include "play/layout.h"
#include "play/motion.h"
#include "play/navigation.h"
#include "play/requests.h"
#include "play/shown_views.h"
#include "render/gl_resources.h"
#include "render/overlay.h"
#include "render/page_draw.h"
#include "render/texture_cache.h"
#include "shell/doc_sync.h"
#include "shell/params.h"

namespace quirra {

class Player : public CFFGLPlugin, private PositionSink {
public:
    explicit Player(const ProductConfig& config);
    ~Player() override;

    uint32_t InitGL(const ffgl::Viewport* viewport) override;
    uint32_t DeInitGL() override;
    const char* GetParameterDisplay(uint32_t index) override;
    uint32_t SetFloatParameter(uint32_t index, float value) override;
    uint32_t SetTextParameter(uint32_t index, const char* text) override;
    float GetFloatParameter(uint32_t index) override;
    const char* GetTextParameter(uint32_t index) override;
    uint32_t ProcessOpenGL(const ffgl::ProcessOpenGL* frame) override;
    uint32_t SetBeatInfo(float bpm, float barPhase) override;
    uint32_t Resize(const ffgl::Viewport* viewport) override;

    // Hands "File", "Password" and "Order" to the worker's slot when they changed; always
    // passes on the "Watch Folder" state.
    void SubmitDocumentRequest();

    const ProductConfig& config() const { return config_; }
    int hostIndexOf(ParamId id) const { return hostIndexOf_[id]; }
    const std::vector<ParamSpec>& paramSpecs() const { return specs_; }

    // Read-only views for inspection (taken under paramLock).
    std::vector<ParamId> queuedEvents() const;
    bool pendingPageJump(float* value) const;
    BeatClock beatClock() const;
    std::shared_ptr<WorkerSlot> workerSlot() const { return slot_; }
    bool glReady() const;
    // Render-thread state, for inspection between frames.
    const Navigator& navigator() const { return nav_; }
    // What the paged layouts draw, which lags behind the navigator while pictures are awaited.
    const ShownViews& shownViews() const { return shown_; }
    const DocSnapshot& docSnapshot() const { return snapshot_; }
    // Folder reloads whose old and new page names had to be matched on this thread (the worker
    // answers for the list shown, so this stays 0 unless a publication was missed).
    int nameIndexBuilds() const { return nameIndexBuilds_; }
    bool loading() const { return loading_; }
    double loadingSince() const { return loadingSince_; }

    // Takes the worker's newly published document state (once per frame, paramLock held). A
    // document that replaces one on screen (another file, or a PDF saved again) waits, the old
    // one drawn on, until the worker has a first picture (or a failure) of every page of the
    // view the new one opens at, however long its renders take. A new document with nothing
    // to stand in for it shows the loading card until its first view can be drawn. No frame
    // between the two is empty.
    void syncDocument(double now);
    // This frame draws the document on screen while the worker works on the one replacing it.
    bool holdingDocument() const { return documentHeld_; }
    // This frame draws the loading card in place of pages: a document just taken, with nothing
    // on screen before it, has nothing to draw yet.
    bool pagesAwaited() const;
    // Rebuilds the requests an instance the host is not drawing keeps for its current view.
    void publishBackgroundRequests() { publishRequestsAhead(false); }
    // The requests the instance's next frame will make for the document the worker published
    // last, built from its last frame's size and today's parameters: an instance not drawn
    // recently keeps them as its background requests; with drawnToo, one being drawn has them
    // as its frame requests at once when its next frame takes a new document.
    void publishRequestsAhead(bool drawnToo);
    const PageTextureCache& textureCache() const { return *cache_; }

protected:
    // Value and text by identifier (0 / empty when the kind does not declare it); paramLock held.
    float paramValue(ParamId id) const;
    const std::string& paramText(ParamId id) const;

    // Talking back to the host about a parameter.
    void setDisplayName(ParamId id, const std::string& name, bool notify);
    void raiseEvent(ParamId id, uint64_t flags);

    mutable std::recursive_mutex paramLock_;

private:
    void updatePositionDisplay() override;
    void refreshNavSettings();
    // True when the picture shown before (old index kept in the new list, -1: gone) is shown still.
    bool repositionAfterFolderReload(int kept);
    // A folder that had no pictures got its first: the show starts with them, as arrivals.
    void startWithArrivals();
    void repositionAfterChange();
    // Where a new document (opened: it has pages) opens, in nav holding its page count: at the
    // place "Page" holds for an instance's first document, else at the first page, or at the
    // picture chosen (picture-folder instances, whose page names are given).
    void placeInNewDocument(Navigator& nav, bool opened, const std::vector<std::string>& names) const;
    void notePlayState();
    // A published state with `reloaded` and `code` is a PDF saved again while the instance shows
    // its last version: it is drawn anew where the show stands.
    bool pdfReload(bool reloaded, int code) const;
    // Where a PDF saved again plays on: the same view and scroll position, within its new pages.
    static void keepPlaceInNewPages(Navigator& nav);
    // The document published in the slot waits for its first view's pictures (slot mutex held).
    bool holdNewDocument();

    // Layout and request inputs from the parameters (paramLock held).
    LayoutInput layoutInput(int layoutMode, int W, int H, const std::vector<std::pair<float, float>>* sizes,
                            int generation) const;
    // otherDocument: the requests are for a document not taken yet that is not the next version
    // of the one taken, so nothing of the texture cache applies to them.
    RequestContext requestContext(int generation, const std::vector<std::pair<float, float>>* sizes, double now,
                                  int W, int H, bool settled, bool otherDocument = false) const;
    // Whether the pages drawn this frame stand still (their places unchanged for a moment, no
    // motion), so that their details are made at the pixels they cover; notes where they stand.
    bool notePagesSettled(double now, const LayoutInput& layout);
    PageLook pageLook(int W, int H) const;
    AutoPlaySettings autoPlaySettings() const;
    // The frame's requests handed to the worker when they changed.
    void publishFrameRequests(const std::vector<RenderRequest>& requests);
    void drawFrame(double now, const LayoutInput& layout);
    // Every page of the view has something to draw or cannot be shown.
    bool viewReady(int view) const;
    // The first frame after the host stopped drawing the instance, whose place changed meanwhile
    // (a clip triggered, a page set while it was off screen): rather than the page from before,
    // it shows where the show stands, waiting up to kResumeWaitSeconds for that view's previews,
    // which the worker renders first (a few milliseconds for most pages). A view still without
    // them is held as any step is.
    void awaitResumedView(const LayoutInput& in, double now);
    static constexpr double kResumeWaitSeconds = 0.1;
    // The status card when the document has no pages, else the page label when it is on.
    void drawOverlays(double now, int W, int H);
    // The card a folder's first picture replaced, fading out over it.
    void drawFadingCard(double now, int W, int H);
    // "Cards" is on: status, loading and failure cards are drawn (paramLock held).
    bool cardsShown() const;
    StatusCardState statusCard() const;
    // The message a card would show for what is on screen now ("" when there is none), and the
    // line the log gets for it ("" for prompts and loading).
    void cardMessage(double now, std::string& message, std::string& logLine) const;
    // Keeps the message in the "Page" display name while "Cards" is off, and logs each new one.
    void noteCardMessage(double now);
    // A "Go To Page" text: a page number in a new text, while a document shows, is gone to by
    // the next frame.
    void takeTypedPage(const std::string& text);
    // Auto play, then passing over failed views it (or Jump To New) moved to. byHand: the
    // frame's events or jumps moved the position; what they reach is shown, failed or not.
    void playOn(bool byHand, const LayoutInput& layout, double now);
    // Auto play or Jump To New moved on from the view (scroll layouts: page) `from`: until what
    // they moved to shows, a failed one is passed over (onward: further on; else back to from).
    void armPassOver(bool onward, int from);
    // Pictures that joined a watched folder, followed with "Jump To New" (player_arrivals.cpp).
    bool followsArrivals() const;
    // Arrivals queue up (auto play in a paged layout) rather than the newest being jumped to.
    bool arrivalsQueue() const;
    void queueArrivals(const std::vector<std::string>& arrivals);
    // Shows the first queued arrival (or, without a queue, the newest) once no transition runs.
    void followArrivals(double now);
    // Auto play's step during a run of arrivals: the next one, or on from where the run began.
    bool stepThroughArrivals(double now);
    bool showNextArrival(double now);
    void showPicture(int page, bool arrival, double now);
    void endArrivalRun();
    bool transitionRunning(double now) const;
    // The view of the arrival to be shown next, made ready while it waits (-1: none).
    int comingView() const;
    void passOverFailed(double now);
    // Every page of the view (scroll layouts: the page the strip is heading for) failed.
    bool targetFailed() const;
    int scrollTargetPage() const;
    // The pages of the current view; scroll layouts: the leading page, or with heading the page
    // the strip is heading for.
    ViewPages placePages(bool heading) const;
    MotionSettings motionSettings() const;
    // Multiplies the motion of `view` after t seconds of a move of `length` seconds into draw.
    void applyMotion(ViewDraw& draw, int view, double t, float length, int W, int H) const;

    void declare(const ParamSpec& row);
    void declareNumber(const ParamSpec& row);
    void declareOption(const ParamSpec& row);
    void declareText(const ParamSpec& row);

    ProductConfig config_;
    std::vector<ParamSpec> specs_;
    std::array<int, kParamIdCount> hostIndexOf_{};

    // Parameter state, guarded by paramLock_.
    std::array<float, kMaxParams> paramValues_{};
    std::array<std::string, kMaxParams> paramTexts_{};
    std::array<float, kMaxParams> paramLastRaw_{};
    std::vector<ParamId> eventQueue_;
    bool pendingPageJump_ = false;
    float pendingPageValue_ = 0.f;
    // "Go To Page": the text last taken (without surrounding spaces) and the page it asks the
    // next frame for (from 1; 0: none).
    std::string typedPageText_;
    int pendingTypedPage_ = 0;
    // Texts handed to the host by pointer (codes 7 and 9), which it copies after the call has
    // returned, maybe while another of its threads changes or reads the same parameter. Each is
    // an immutable copy that lives until two newer texts of that parameter have been handed out.
    struct HandedTexts {
        std::unique_ptr<const std::string> recent[2];
        int latest = -1;
    };
    const char* handOut(HandedTexts& texts, const std::string& text);
    std::array<HandedTexts, kMaxParams> handedDisplays_{};
    std::array<HandedTexts, kMaxParams> handedValues_{};
    BeatClock beatClock_;

    // The document request last handed to the worker.
    std::string lastRequestPath_;
    std::string lastRequestPassword_;
    int lastRequestOrder_ = -1;
    int requestCounter_ = 0;
    bool loading_ = false;
    double loadingSince_ = 0.0;

    std::shared_ptr<WorkerSlot> slot_;

    // Document and position.
    DocSnapshot snapshot_;
    int nameIndexBuilds_ = 0;
    // The picture a folder reload kept on screen, while the view holding it is shown.
    std::string keptName_;
    bool firstDocument_ = false;
    Navigator nav_;
    ShownViews shown_;
    AutoPlayState autoPlay_;
    // Passing over failed views (see armPassOver).
    enum class PassOver : int { None, Onward, Back };
    PassOver passOver_ = PassOver::None;
    int passOverFrom_ = 0;
    // Arrivals waiting to be shown (names, in the order they came), whether a run of them is
    // being shown, the picture the show left for the first, and the arrivals shown in the run.
    std::deque<std::string> arrivalQueue_;
    bool arrivalRun_ = false;
    std::string arrivalsLeft_;
    std::unordered_set<std::string> arrivalsShown_;
    // The card on screen when a folder that had no pictures got its first: it fades out over the
    // first picture from when that one shows (cardFadeStart_ < 0: not yet).
    std::optional<StatusCardState> fadingCard_;
    std::string fadingCardPath_;
    double cardFadeStart_ = -1.0;
    // The card message carried by the display name, and the last line logged.
    std::string cardNote_;
    std::string loggedCardLine_;

    // Frame timing.
    double lastFrameTime_ = 0.0;
    bool resumingFrame_ = false;
    // Where a folder instance stands, told to the worker (a shuffled order depends on it): the
    // passes it went round, and what it told last.
    int shufflePass_ = 0;
    int lastAnchor_ = -1;
    std::string toldName_;
    int toldPass_ = -1;
    bool toldJump_ = false;
    bool returningFromPark_ = false;
    // Until then the on-screen details of a document just taken upload with a resuming frame's
    // budget: its first sharp frame comes as soon as its details are rendered.
    double freshDocumentUntil_ = 0.0;
    bool documentHeld_ = false;
    // A document taken before its first view could be drawn: the loading card stands in.
    bool firstViewPending_ = false;
    // The status card last drawn, kept on screen through a load too short for a card of its own.
    std::optional<StatusCardState> heldCard_;
    std::string heldCardPath_;  // what heldCard_'s path views
    double frameDt_ = 0.0;
    int outputX_ = 0, outputY_ = 0;  // the output's lower-left corner in the framebuffer
    int outputWidth_ = 0, outputHeight_ = 0;
    std::array<int, 2> lastOutputSize_{0, 0};
    std::vector<RenderRequest> publishedFrameRequests_;
    // Where the pages drawn last stood (x, y, width, height by page, of document generation
    // drawnGeometryGeneration_), when one of them last moved, and whether the last frame found
    // them settled.
    std::map<int, std::array<float, 4>> drawnGeometry_;
    int drawnGeometryGeneration_ = -1;
    double drawnGeometrySince_ = 0.0;
    bool pagesSettled_ = true;

    GlResources gl_;
    std::unique_ptr<PageTextureCache> cache_;
    BackgroundCache background_;
};

// The PDF instance the Quirra PDF library's factory creates.
class PdfPlugin final : public Player {
public:
    PdfPlugin();
};

// The picture-folder instance the Quirra Slides library's factory creates.
class FolderPlugin final : public Player {
public:
    FolderPlugin();
};

}  // namespace quirra
