#include "remote/remote_doc.h"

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
    Writer w(MessageType::Open, connection->nextJob());
    w.u32(doc->id_);
    w.i32(kind);
    w.text(path);
    w.text(password);
    w.i32(order);
    w.i32(seed);
    Reply reply;
    const CallEnd end = connection->call(w, reply, abandon);
    if (end == CallEnd::Abandoned) {
        abandoned = true;
        return result;
    }
    if (end != CallEnd::Answered) return result;
    std::string engineText;
    bool hasDocument = false;
    const int code = doc->takeOpened(reply, engineText, hasDocument);
    if (code < 0) {
        connection->end();  // what it said cannot be read: it is not trusted further
        return result;
    }
    result.code = static_cast<DocError>(code);
    result.engineText = engineText;
    doc->incarnation_ = connection->incarnation();
    // The helper holds a document whatever the code when it sent one (an empty folder's).
    if (hasDocument) result.doc = std::move(doc);
    if (result.code == DocError::Ok && !result.doc) result.code = DocError::CannotOpen;
    return result;
}

int RemoteDoc::takeOpened(const Reply& reply, std::string& engineText, bool& hasDocument) {
    OpenedAnswer answer;
    if (!readOpened(reply, answer)) return -1;
    engineText = std::move(answer.engineText);
    hasDocument = answer.hasDocument;
    if (hasDocument) state_ = std::move(answer.state);
    return answer.code;
}

RemoteDoc::~RemoteDoc() {
    if (connection_->incarnation() != incarnation_) return;  // its helper has gone
    Writer w(MessageType::Close, 0);
    w.u32(id_);
    connection_->post(w);
}

bool RemoteDoc::ensureOpen(const std::function<bool()>& abandon) {
    if (connection_->running() && connection_->incarnation() == incarnation_) return true;
    Writer w(MessageType::Open, connection_->nextJob());
    w.u32(id_);
    w.i32(kind_);
    w.text(path_);
    w.text(password_);
    w.i32(order_);
    w.i32(seed_);
    Reply reply;
    if (connection_->call(w, reply, abandon) != CallEnd::Answered) return false;
    // Opened again after its helper ended: the pages stay as they were published, so that the
    // show's pages keep their places; a document that no longer opens draws nothing more.
    DocState kept = state_;
    std::string engineText;
    bool hasDocument = false;
    const int code = takeOpened(reply, engineText, hasDocument);
    if (code < 0) {
        connection_->end();
        return false;
    }
    const bool same = state_.sizes.size() == kept.sizes.size();
    const int64_t cached = state_.cachedBytes;
    state_ = std::move(kept);
    state_.cachedBytes = cached;
    incarnation_ = connection_->incarnation();
    return hasDocument && same;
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
        Writer w(MessageType::Render, connection_->nextJob());
        w.u32(id_);
        w.request(request);
        w.text(memory->name());
        w.u64(memory->size());
        Reply reply;
        const CallEnd end = connection_->call(w, reply, cancel, false);
        if (end == CallEnd::NotRunning) continue;
        if (end == CallEnd::TooLong || end == CallEnd::Died) {
            tooComplex_ = true;
            helperEnds_ += 1;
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
    if (connection_->call(w, reply, abandon_) != CallEnd::Answered) return false;
    RefreshedAnswer answer;
    if (!readRefreshed(reply, answer)) {
        connection_->end();
        return false;
    }
    if (answer.changed) state_ = std::move(answer.state);
    return answer.changed;
}

bool RemoteDoc::setPlayState(int pass, const std::string& shownName, bool jumpToNew) {
    if (!ensureOpen(abandon_)) return false;
    Writer w(MessageType::PlayState, connection_->nextJob());
    w.u32(id_);
    w.i32(pass);
    w.text(shownName);
    w.u8(jumpToNew ? 1 : 0);
    Reply reply;
    ValueAnswer answer;
    if (connection_->call(w, reply, abandon_) != CallEnd::Answered || !readValue(reply, answer)) return false;
    state_.cachedBytes = answer.cachedBytes;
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
    if (!ensureOpen(abandon_)) return 0;
    Writer w(MessageType::Watch, connection_->nextJob());
    w.u32(id_);
    w.text(folder);
    w.u8(watched ? 1 : 0);
    Reply reply;
    ValueAnswer answer;
    return connection_->call(w, reply, abandon_) == CallEnd::Answered && readValue(reply, answer) && answer.value ? 1 : 0;
}

}  // namespace quirra::remote
