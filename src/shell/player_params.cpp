// Parameter declaration, storage, clamping, display texts and the document request.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "doc/platform.h"
#include "doc/text.h"
#include "shell/player.h"

namespace quirra {

namespace {
// Counted in bytes, not characters; SetTextParameter cuts longer input to this length before
// storing it.
constexpr size_t kMaxTextBytes = 8192;
// What "Password" shows next to its value: never the text itself.
constexpr const char* kPasswordMask = "********";
}  // namespace

// The order of these calls is the host's numbering: each helper takes the current size of specs_
// as the index and then appends the row. Moving a row therefore changes the index of every row
// after it, while code that goes through hostIndexOf_ is unaffected.
void Player::declare(const ParamSpec& row) {
    if (row.type == kParamOption)
        declareOption(row);
    else if (isTextParam(row.type))
        declareText(row);
    else
        declareNumber(row);
}

void Player::declareNumber(const ParamSpec& row) {
    const uint32_t index = static_cast<uint32_t>(specs_.size());
    specs_.push_back(row);
    hostIndexOf_[row.id] = static_cast<int>(index);
    if (row.type == kParamBoolean) {
        // The comparison makes the default a bool, so a switch is declared as on or off and not as
        // a number.
        SetParamInfo(index, row.name.c_str(), static_cast<uint32_t>(row.type), row.defaultValue > 0.5f);
    } else {
        SetParamInfo(index, row.name.c_str(), static_cast<uint32_t>(row.type), row.defaultValue);
    }
    if (row.hasRange) {
        SetParamRange(index, row.minimum, row.maximum);
        SetParamDefault(index, row.defaultValue);
    }
    SetParamGroup(index, row.group.c_str());
    paramValues_[index] = row.defaultValue;
    // Starting from 0 lets the very first value above 0.5 count as a rising edge for an event.
    paramLastRaw_[index] = 0.f;
}

// Each element's value is its own position, so the stored value of an option doubles as an index
// into optionNames. SetFloatParameter and GetParameterDisplay both depend on that.
void Player::declareOption(const ParamSpec& row) {
    const uint32_t index = static_cast<uint32_t>(specs_.size());
    specs_.push_back(row);
    hostIndexOf_[row.id] = static_cast<int>(index);
    SetOptionParamInfo(index, row.name.c_str(), static_cast<uint32_t>(row.optionNames.size()), row.defaultValue);
    for (size_t i = 0; i < row.optionNames.size(); ++i)
        SetParamElementInfo(index, static_cast<uint32_t>(i), row.optionNames[i].c_str(), static_cast<float>(i));
    SetParamGroup(index, row.group.c_str());
    paramValues_[index] = row.defaultValue;
    paramLastRaw_[index] = 0.f;
}

void Player::declareText(const ParamSpec& row) {
    const uint32_t index = static_cast<uint32_t>(specs_.size());
    specs_.push_back(row);
    hostIndexOf_[row.id] = static_cast<int>(index);
    if (row.type == kParamFile)
        SetFileParamInfo(index, row.name.c_str(), fileExtensions(config_.kind), row.defaultText.c_str());
    else
        SetTextParamInfo(index, row.name.c_str(), row.defaultText.c_str());
    SetParamGroup(index, row.group.c_str());
    paramTexts_[index] = row.defaultText;
    // Text lives in paramTexts_; the number kept beside it is what GetFloatParameter returns for a
    // text index.
    paramValues_[index] = 0.f;
    paramLastRaw_[index] = 0.f;
}

// An id that was never declared has a negative index and reads as 0, so callers can ask for a
// parameter this instance lacks. It takes no lock itself: the caller holds paramLock_.
float Player::paramValue(ParamId id) const {
    const int index = hostIndexOf_[id];
    return index < 0 ? 0.f : paramValues_[index];
}

// The result refers to the stored text, not to a copy, and changes with the next SetTextParameter;
// hold paramLock_ while using it. The static empty string gives undeclared ids something that
// outlives the call.
const std::string& Player::paramText(ParamId id) const {
    static const std::string empty;
    const int index = hostIndexOf_[id];
    return index < 0 ? empty : paramTexts_[index];
}

void Player::setDisplayName(ParamId id, const std::string& name, bool notify) {
    const int index = hostIndexOf_[id];
    if (index >= 0) SetParamDisplayName(static_cast<uint32_t>(index), name, notify);
}

void Player::raiseEvent(ParamId id, uint64_t flags) {
    const int index = hostIndexOf_[id];
    if (index >= 0) RaiseParamEvent(static_cast<uint32_t>(index), flags);
}

// NaN and infinities are refused up front, as clamping would let a NaN through. The lock is
// recursive because a change can lead on to SubmitDocumentRequest, which takes it again.
uint32_t Player::SetFloatParameter(uint32_t index, float value) {
    if (index >= specs_.size() || !std::isfinite(value)) return ffgl::kFail;
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    const ParamSpec& s = specs_[index];
    if (isTextParam(s.type)) return ffgl::kFail;

    if (s.type == kParamEvent) {
        // Only a rising edge through 0.5 fires; repeating a high value does not.
        if (value > 0.5f && paramLastRaw_[index] <= 0.5f) eventQueue_.push_back(static_cast<ParamId>(s.id));
        // Kept even when nothing fires, since a fall to 0.5 or below is what arms the event again:
        // 0, 1, 1, 0, 1 queues two events.
        paramLastRaw_[index] = value;
        paramValues_[index] = value;
        return ffgl::kSuccess;
    }

    float v;
    if (s.type == kParamOption) {
        // Rounds to the nearest option and then limits it: with four options 1.6 becomes 2, 9
        // becomes 3 and -2 becomes 0. With no options the upper limit is -1, which the last check
        // turns into 0.
        v = std::floor(value + 0.5f);
        v = std::min(v, static_cast<float>(s.optionNames.size()) - 1.f);
        if (!(v > 0.f)) v = 0.f;
    } else if (s.hasRange) {
        v = std::clamp(value, s.minimum, s.maximum);
    } else {
        v = std::clamp(value, 0.f, 1.f);
    }

    const float old = paramValues_[index];
    if (s.id == kPage) {
        // Only a real change asks for a jump, so a host repeating the value it holds does not move
        // the show. The jump is left pending here, not carried out.
        if (std::fabs(v - old) > 1e-6f) {
            pendingPageJump_ = true;
            pendingPageValue_ = v;
        }
        paramValues_[index] = v;
        if (v != old) publishBackgroundRequests();
        return ffgl::kSuccess;
    }
    // Stored before the calls below, because SubmitDocumentRequest reads the order back through
    // paramValue.
    paramValues_[index] = v;
    if (v != old) {
        if (s.id == kOrder) SubmitDocumentRequest();
        // What an undrawn instance asks for depends on these.
        if (s.id == kLoop || (s.id >= kLayout && s.id <= kAutoTrim) || s.id == kPaper || s.id == kQuality)
            publishBackgroundRequests();
    }
    return ffgl::kSuccess;
}

uint32_t Player::SetTextParameter(uint32_t index, const char* text) {
    if (index >= specs_.size()) return ffgl::kFail;
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    const ParamSpec& s = specs_[index];
    if (!isTextParam(s.type)) return ffgl::kFail;
    // A null text counts as an empty one.
    std::string value = text ? std::string(text) : std::string();
    if (value.size() > kMaxTextBytes) value.resize(kMaxTextBytes);
    paramTexts_[index] = std::move(value);
    // Sending the same file or password again is harmless: SubmitDocumentRequest compares with the
    // last request and starts nothing new.
    if (s.id == kFile || s.id == kPassword) SubmitDocumentRequest();
    if (s.id == kGoToPage) takeTypedPage(paramTexts_[index]);
    return ffgl::kSuccess;
}

float Player::GetFloatParameter(uint32_t index) {
    if (index >= specs_.size()) return 0.f;
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    return paramValues_[index];
}

const char* Player::GetTextParameter(uint32_t index) {
    if (index >= specs_.size()) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    return handOut(handedValues_[index], paramTexts_[index]);
}

// Keeps the last two texts alive, so a pointer given to the host survives one change. "A" goes
// into slot 0, "B" into slot 1 with "A" still readable, and "C" then replaces "A". An unchanged
// text returns the same pointer, and a stored string is replaced, never edited.
const char* Player::handOut(HandedTexts& texts, const std::string& text) {
    if (texts.latest < 0 || *texts.recent[texts.latest] != text) {
        texts.latest = texts.latest == 0 ? 1 : 0;
        texts.recent[texts.latest] = std::make_unique<const std::string>(text);
    }
    return texts.recent[texts.latest]->c_str();
}

const char* Player::GetParameterDisplay(uint32_t index) {
    if (index >= specs_.size()) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    const ParamSpec& s = specs_[index];
    // Must come before the general text branch, which would hand out the password itself.
    if (s.id == kPassword) {
        // A secret: the host shows this text in its interface, so only whether one is set.
        return handOut(handedDisplays_[index], paramTexts_[index].empty() ? "" : kPasswordMask);
    }
    if (isTextParam(s.type)) return handOut(handedDisplays_[index], paramTexts_[index]);

    const float v = paramValues_[index];
    char buffer[96];
    // Stays empty when an option has no name to show.
    buffer[0] = '\0';
    if (s.id == kPage) {
        std::snprintf(buffer, sizeof buffer, "%s", nav_.positionLabel().c_str());
    } else if (s.id == kDuration) {
        std::snprintf(buffer, sizeof buffer, "%.2f s", v);
    } else if (s.id == kSeconds) {
        std::snprintf(buffer, sizeof buffer, "%.1f s", v);
    } else if (s.id == kZoom) {
        std::snprintf(buffer, sizeof buffer, "%.2fx", v);
    } else if (s.type == kParamOption) {
        const long option = std::lroundf(v);
        if (option >= 0 && option < static_cast<long>(s.optionNames.size()))
            std::snprintf(buffer, sizeof buffer, "%s", s.optionNames[option].c_str());
    } else if (s.type == kParamBoolean) {
        std::snprintf(buffer, sizeof buffer, "%s", v > 0.5f ? "On" : "Off");
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f", v);
    }
    // The buffer ends with this call; handOut returns a copy that lasts.
    return handOut(handedDisplays_[index], buffer);
}

// Only the bar phase is used; the first argument is ignored.
uint32_t Player::SetBeatInfo(float, float barPhase) {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    beatClock_.update(barPhase);
    return ffgl::kSuccess;
}

// Publishes file, password and order to the slot as one new request, but only if one of them
// differs from the last. Surrounding spaces in the path do not count as a difference.
void Player::SubmitDocumentRequest() {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    const std::string path = trimSpaces(paramText(kFile));
    const std::string& password = paramText(kPassword);
    const int order = hostIndexOf_[kOrder] < 0 ? 0 : static_cast<int>(paramValue(kOrder) + 0.5f);
    const bool watch = hostIndexOf_[kWatchFolder] >= 0 && paramValue(kWatchFolder) > 0.5f;
    const bool changed = path != lastRequestPath_ || password != lastRequestPassword_ || order != lastRequestOrder_;

    // Taken after paramLock_; code needing both must keep this order or risk a deadlock. Held to
    // the end, so a reader that takes it never sees a new path with an old password.
    std::lock_guard<std::mutex> slotLock(slot_->mutex);
    // Passed on even when nothing else changed, as watching needs no new request.
    slot_->watch = watch;
    if (!changed) return;

    lastRequestPath_ = path;
    lastRequestPassword_ = password;
    lastRequestOrder_ = order;
    slot_->path = path;
    slot_->password = password;
    slot_->order = order;
    // One clock reading serves the seed and loadingSince_. At 2.5 seconds the seed is 2500 | 1 =
    // 2501; being odd, it is never 0.
    const double now = nowSeconds();
    // Milliseconds of the clock, kept to 32 bits, odd.
    slot_->seed = static_cast<int>(static_cast<uint32_t>(static_cast<int64_t>(now * 1000.0)) | 1u);
    slot_->requestId = ++requestCounter_;
    // A new document starts its first pass.
    shufflePass_ = 0;
    lastAnchor_ = -1;
    slot_->shufflePass = 0;
    toldPass_ = 0;
    // An empty path is still a request with its own id, but nothing counts as loading.
    loading_ = !path.empty();
    slot_->loading = loading_;
    loadingSince_ = now;
    // Requests gathered so far belong to the previous document, so the slot's lists and the record
    // of what was published are emptied together.
    slot_->frameRequests.clear();
    slot_->backgroundRequests.clear();
    publishedFrameRequests_.clear();
    RenderWorker::wake();
}

// Returns a copy and leaves the queue as it is.
std::vector<ParamId> Player::queuedEvents() const {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    return eventQueue_;
}

// The value is written even when no jump is pending, so go by the result. Asking does not clear
// the jump.
bool Player::pendingPageJump(float* value) const {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    if (value) *value = pendingPageValue_;
    return pendingPageJump_;
}

BeatClock Player::beatClock() const {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    return beatClock_;
}

}  // namespace quirra
