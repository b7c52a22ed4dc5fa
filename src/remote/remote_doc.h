// A document opened in a render helper process, as the worker sees it: what the document answers
// without work (its pages' sizes, names and versions) is kept here from the helper's last answer;
// refreshes and renders are calls to the helper.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "doc/doc.h"
#include "doc/kind.h"
#include "remote/connection.h"
#include "remote/protocol.h"

namespace quirra::remote {

class RemoteDoc final : public Doc {
public:
    // A render that ended its helper this many times fails the document as a whole.
    static constexpr int kMostHelperEnds = 3;

    // Opens the document in the connection's helper. Abandon is asked while it opens (a new file
    // chosen meanwhile). The code is CannotOpen when the helper ended on the way (too long, a
    // crash) or could not be started; abandoned says the open was given up for the caller.
    static OpenedDocument open(const std::shared_ptr<HelperConnection>& connection, int kind, const std::string& path,
                               const std::string& password, int order, int seed,
                               const std::function<bool()>& abandon, bool& abandoned);

    ~RemoteDoc() override;

    int pageCount() const override { return static_cast<int>(state_.sizes.size()); }
    std::pair<float, float> pageSize(int index) const override;
    // Renders in the helper into shared memory and takes the pixels from there. The cancel check
    // is asked while the helper works; a render the helper does not survive (or that runs past
    // its limits) fails as too complex, and the document is opened again in the next helper.
    bool renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) override;
    bool sourceChanged() override { return state_.sourceChanged; }
    bool refresh() override;
    // A folder that a new helper lists otherwise than published waits for a refresh.
    bool wantsRefresh() const override { return !helperSame_; }
    std::vector<int> refreshMoves() const override { return state_.moves; }
    std::vector<int> arrivals() const override { return state_.arrivals; }
    bool pageFails(int index) const override;
    bool setPlayState(int pass, const std::string& shownName, bool jumpToNew) override;
    int64_t cachedBytes() const override { return state_.cachedBytes; }
    void dropCaches() override;
    std::string pageName(int index) const override;
    int64_t pageVersion(int index) const override;
    int findPage(const std::string& name) const override;
    bool lastFailureTooComplex() const override { return tooComplex_; }
    // PDFs only: a folder's pictures each fail on their own.
    bool failedAsWhole() const override { return kind_ != kDocKindFolder && helperEnds_ >= kMostHelperEnds; }

    // Asked during the calls the worker makes without a check of its own (refresh, play state,
    // folder watch, dropping caches): true gives the call up.
    void setAbandonCheck(std::function<bool()> abandon) { abandon_ = std::move(abandon); }

    // Whether the system told of a change in the folder since the last look (the helper watches
    // it while watched is set): 1 or 0, never -1.
    int folderNotified(const std::string& folder, bool watched) override;

private:
    RemoteDoc(std::shared_ptr<HelperConnection> connection, uint32_t id) : connection_(std::move(connection)), id_(id) {}
    // Opens the document again when its helper has been started afresh since; false when that
    // fails. The pages stay as published: a folder that lists otherwise now is drawn by name
    // (helperPage) until a refresh publishes the new list.
    bool ensureOpen(const std::function<bool()>& abandon);
    // The Open message for this document, with the files a folder passes over.
    void writeOpen(Writer& w) const;
    // After a call that ended its helper: the file it was reading joins the files passed over.
    void noteHelperEnded();
    // The helper's index of the page published as index; -1 when it no longer has it.
    int helperPage(int index) const;

    std::shared_ptr<HelperConnection> connection_;
    uint32_t id_;
    int kind_ = 0;
    std::string path_, password_;
    int order_ = 0, seed_ = 0;
    uint64_t incarnation_ = 0;
    DocState state_;  // as published to the worker
    // The helper's document as it opened last (after a restart it may list a folder otherwise);
    // helperSame_ while it is the one published.
    DocState helperState_;
    bool helperSame_ = true;
    // Where each name stands in helperState_, while it is not the list published.
    std::unordered_map<std::string, int> helperIndex_;
    // Files of a folder that ended a helper while it read them: never read again.
    std::vector<std::string> passOver_;
    // What the helper's document was last told, so that the worker's look at every pass costs a
    // call only when something changed: the play state (and whether it asked for a refresh),
    // whether its folder is watched. Forgotten when the document opens in a new helper.
    struct PlayState {
        int pass = 0;
        std::string shownName;
        bool jumpToNew = false;
        bool reorder = false;
    };
    std::optional<PlayState> playStateSent_;
    bool watching_ = false;
    bool tooComplex_ = false;
    int helperEnds_ = 0;
    std::function<bool()> abandon_;
};

}  // namespace quirra::remote
