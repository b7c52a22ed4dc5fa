#include "remote/remote_doc.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "pictures/pixel_buffers.h"

namespace quirra::remote {

namespace {

std::atomic<uint32_t> g_documentIds{0};

}  // namespace

OpenedDocument RemoteDoc::open(const std::shared_ptr<HelperConnection>& connection, int kind,
                               const std::string& path, const std::string& password, int order, int seed,
                               const std::function<bool()>& abandon, bool& abandoned) {
    abandoned = false;
    OpenedDocument result;
    result.code = DocError::CannotOpen;
    std::unique_ptr<RemoteDoc> doc(new RemoteDoc(connection, g_documentIds.fetch_add(1) + 1));
    doc->kind_ = kind;
    doc->path_ = path;
    doc->password_ = password;
    doc->order_ = order;
    doc->seed_ = seed;
    // A folder's picture that ends the helper while it is listed is passed over in the next
    // try; a few such files and the folder opens all the same.
    for (int attempt = 0; attempt < 4; ++attempt) {
        Writer w(MessageType::Open, connection->nextJob());
        doc->writeOpen(w);
        Reply reply;
        const CallEnd end = connection->call(w, reply, abandon);
        if (end == CallEnd::Abandoned) {
            abandoned = true;
            return result;
        }
        if (end == CallEnd::Died || end == CallEnd::TooLong) {
            const size_t before = doc->passOver_.size();
            doc->noteHelperEnded();
            if (doc->passOver_.size() > before) continue;
        }
        if (end != CallEnd::Answered) return result;
        OpenedAnswer answer;
        if (!readOpened(reply, answer)) {
            connection->end();  // what it said cannot be read: it is not trusted further
            return result;
        }
        result.code = static_cast<DocError>(answer.code);
        result.engineText = std::move(answer.engineText);
        doc->incarnation_ = connection->incarnation();
        // The helper holds a document whatever the code when it sent one (an empty folder's).
        if (answer.hasDocument) {
            doc->state_ = answer.state;
            doc->helperState_ = std::move(answer.state);
            result.doc = std::move(doc);
        }
        if (result.code == DocError::Ok && !result.doc) result.code = DocError::CannotOpen;
        return result;
    }
    return result;
}

void RemoteDoc::writeOpen(Writer& w) const {
    w.u32(id_);
    w.i32(kind_);
    w.text(path_);
    w.text(password_);
    w.i32(order_);
    w.i32(seed_);
    w.u32(static_cast<uint32_t>(passOver_.size()));
    for (const std::string& name : passOver_) w.text(name);
}

void RemoteDoc::noteHelperEnded() {
    const std::string file = connection_->takeLastWork();
    if (kind_ != kDocKindFolder || file.empty() || passOver_.size() >= 1000) return;
    if (std::find(passOver_.begin(), passOver_.end(), file) == passOver_.end()) passOver_.push_back(file);
}

RemoteDoc::~RemoteDoc() {
    if (connection_->incarnation() != incarnation_) return;  // its helper has gone
    Writer w(MessageType::Close, 0);
    w.u32(id_);
    connection_->post(w);
}

bool RemoteDoc::ensureOpen(const std::function<bool()>& abandon) {
    if (connection_->running() && connection_->incarnation() == incarnation_) return true;
    for (int attempt = 0; attempt < 4; ++attempt) {
        Writer w(MessageType::Open, connection_->nextJob());
        writeOpen(w);
        Reply reply;
        const CallEnd end = connection_->call(w, reply, abandon);
        if (end == CallEnd::Died || end == CallEnd::TooLong) {
            const size_t before = passOver_.size();
            noteHelperEnded();
            if (passOver_.size() > before) continue;
        }
        if (end != CallEnd::Answered) return false;
        OpenedAnswer answer;
        if (!readOpened(reply, answer)) {
            connection_->end();
            return false;
        }
        incarnation_ = connection_->incarnation();
        if (!answer.hasDocument) return false;
        // The pages stay as they were published, so that the show's pages keep their places; a
        // folder listed otherwise now is drawn by the pictures' names until a refresh publishes
        // its new list, a PDF of another page count draws nothing more.
        helperState_ = std::move(answer.state);
        helperSame_ = helperState_.sizes.size() == state_.sizes.size() && helperState_.names == state_.names;
        helperIndex_.clear();
        if (!helperSame_)
            for (size_t i = 0; i < helperState_.names.size(); ++i) helperIndex_.emplace(helperState_.names[i], int(i));
        state_.cachedBytes = helperState_.cachedBytes;
        playStateSent_.reset();  // the new helper's document knows nothing of it
        watching_ = false;
        return helperSame_ || (kind_ == kDocKindFolder && !helperState_.names.empty());
    }
    return false;
}

int RemoteDoc::helperPage(int index) const {
    if (helperSame_) return index;
    if (kind_ != kDocKindFolder || index < 0 || index >= static_cast<int>(state_.names.size())) return -1;
    const auto it = helperIndex_.find(state_.names[size_t(index)]);
    return it == helperIndex_.end() ? -1 : it->second;
}

std::pair<float, float> RemoteDoc::pageSize(int index) const {
    if (index < 0 || index >= pageCount()) return {1.f, 1.f};
    return state_.sizes[size_t(index)];
}

bool RemoteDoc::pageFails(int index) const {
    return index >= 0 && index < pageCount() && state_.fails[size_t(index)] != 0;
}

std::string RemoteDoc::pageName(int index) const {
    if (index < 0 || index >= static_cast<int>(state_.names.size())) return {};
    return state_.names[size_t(index)];
}

int64_t RemoteDoc::pageVersion(int index) const {
    if (index < 0 || index >= static_cast<int>(state_.versions.size())) return 0;
    return state_.versions[size_t(index)];
}

int RemoteDoc::findPage(const std::string& name) const {
    for (size_t i = 0; i < state_.names.size(); ++i)
        if (state_.names[i] == name) return static_cast<int>(i);
    return -1;
}

bool RemoteDoc::renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) {
    tooComplex_ = false;
    if (request.page < 0 || request.page >= pageCount() || request.width < 1 || request.height < 1) return false;
    if (failedAsWhole()) return false;
    const size_t bytes = size_t(request.width) * size_t(request.height) * 4;
    // The block is the running helper's: a helper that ended between the document's check and
    // the call leaves the render to the next helper, with a block of its own.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ensureOpen(cancel)) return false;
        const std::shared_ptr<SharedMemory> memory = connection_->pixelMemory(bytes);
        if (memory == nullptr) return false;
        RenderRequest asked = request;
        asked.page = helperPage(request.page);
        if (asked.page < 0) return false;  // gone from the folder since
        Writer w(MessageType::Render, connection_->nextJob());
        w.u32(id_);
        w.request(asked);
        w.text(memory->name());
        w.u64(memory->size());
        Reply reply;
        const CallEnd end = connection_->call(w, reply, cancel, false);
        if (end == CallEnd::NotRunning) continue;
        if (end == CallEnd::TooLong || end == CallEnd::Died) {
            tooComplex_ = true;
            helperEnds_ += 1;
            noteHelperEnded();
            return false;
        }
        if (end != CallEnd::Answered) return false;
        RenderedAnswer answer;
        if (!readRendered(reply, answer)) {
            connection_->end();
            return false;
        }
        state_.sourceChanged = answer.sourceChanged;
        state_.cachedBytes = answer.cachedBytes;
        if (!answer.ok) return false;
        // The helper may have gone since it answered; the block is held here until the copy is done.
        bitmap.width = request.width;
        bitmap.height = request.height;
        bitmap.bgra = answer.bgra;
        bitmap.pixels = pictures::takeBuffer(bytes, false);
        std::memcpy(bitmap.pixels.data(), memory->data(), bytes);
        return true;
    }
    return false;
}

bool RemoteDoc::refresh() {
    if (!ensureOpen(abandon_)) return false;
    Writer w(MessageType::Refresh, connection_->nextJob());
    w.u32(id_);
    Reply reply;
    const CallEnd end = connection_->call(w, reply, abandon_);
    if (end == CallEnd::Died || end == CallEnd::TooLong) noteHelperEnded();
    if (end != CallEnd::Answered) return false;
    RefreshedAnswer answer;
    if (!readRefreshed(reply, answer)) {
        connection_->end();
        return false;
    }
    if (answer.changed) {
        helperState_ = std::move(answer.state);
    } else if (helperSame_) {
        return false;
    } else {
        // Listed otherwise since a new helper opened it: the list it has now is published, each
        // picture following its name.
        std::vector<int> moves(state_.names.size(), -1);
        for (size_t i = 0; i < state_.names.size(); ++i) moves[i] = helperPage(static_cast<int>(i));
        helperState_.moves = std::move(moves);
        helperState_.arrivals.clear();
    }
    state_ = helperState_;
    helperSame_ = true;
    helperIndex_.clear();
    return true;
}

bool RemoteDoc::setPlayState(int pass, const std::string& shownName, bool jumpToNew) {
    // Only a folder's order follows the play state; the worker tells it at every pass.
    if (kind_ != kDocKindFolder) return false;
    if (!ensureOpen(abandon_)) return false;
    const PlayState now{pass, shownName, jumpToNew, false};
    if (playStateSent_ && !playStateSent_->reorder && playStateSent_->pass == pass &&
        playStateSent_->shownName == shownName && playStateSent_->jumpToNew == jumpToNew)
        return false;
    Writer w(MessageType::PlayState, connection_->nextJob());
    w.u32(id_);
    w.i32(pass);
    w.text(shownName);
    w.u8(jumpToNew ? 1 : 0);
    Reply reply;
    ValueAnswer answer;
    const CallEnd end = connection_->call(w, reply, abandon_);
    if (end == CallEnd::Died || end == CallEnd::TooLong) noteHelperEnded();
    if (end != CallEnd::Answered || !readValue(reply, answer)) return false;
    state_.cachedBytes = answer.cachedBytes;
    playStateSent_ = now;
    playStateSent_->reorder = answer.value;  // asked again until the refresh it asks for is made
    return answer.value;
}

void RemoteDoc::dropCaches() {
    if (!connection_->running() || connection_->incarnation() != incarnation_) {
        state_.cachedBytes = 0;
        return;
    }
    Writer w(MessageType::DropCaches, connection_->nextJob());
    w.u32(id_);
    Reply reply;
    if (connection_->call(w, reply, abandon_) == CallEnd::Answered) state_.cachedBytes = 0;
}

int RemoteDoc::folderNotified(const std::string& folder, bool watched) {
    if (!watched && !watching_) return 0;  // nothing to tell the helper, nothing it can tell
    if (!ensureOpen(abandon_)) return 0;
    Writer w(MessageType::Watch, connection_->nextJob());
    w.u32(id_);
    w.text(folder);
    w.u8(watched ? 1 : 0);
    Reply reply;
    ValueAnswer answer;
    if (connection_->call(w, reply, abandon_) != CallEnd::Answered || !readValue(reply, answer)) return 0;
    watching_ = watched;
    return answer.value ? 1 : 0;
}

}  // namespace quirra::remote
