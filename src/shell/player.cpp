// Instance life: construction, GL context arrival and departure, destruction.
#include "shell/player.h"

#include <cmath>

#include "doc/kind.h"
#include "doc/platform.h"
#include "render/gl_state.h"

namespace quirra {

Player::Player(const ProductConfig& config) : config_(config) {
    SetTimeSupported(true);
    SetTopLeftTextureOrientationSupported(false);
    hostIndexOf_.fill(-1);
    SetMinInputs(0);
    SetMaxInputs(0);

    for (const ParamSpec& row : parameterTable(config_.kind)) declare(row);
    nav_.kind = config_.kind;
    nav_.sink = this;

    slot_ = std::make_shared<WorkerSlot>();
    slot_->kind = config_.kind;
    slot_->lastFrameTime.store(nowSeconds());
    slot_->idleCallback = [](void* user) { static_cast<Player*>(user)->publishBackgroundRequests(); };
    slot_->openedCallback = [](void* user) { static_cast<Player*>(user)->publishRequestsAhead(true); };
    slot_->idleUser = this;
    cache_ = std::make_unique<PageTextureCache>(slot_);
    cache_->setRetryFailures(config_.kind != kKindFolder);

    // Last: from here on the worker may look at this instance.
    try {
        RenderWorker::registerSlot(slot_);
    } catch (...) {
        slot_->alive.store(false);
        throw;
    }
}

Player::~Player() {
    if (slot_) {
        {
            // The callbacks hold a raw pointer to this instance, so they are cleared under their
            // mutex before the members are destroyed.
            std::lock_guard<std::mutex> lock(slot_->callbackMutex);
            slot_->idleCallback = nullptr;
            slot_->openedCallback = nullptr;
            slot_->idleUser = nullptr;
        }
        slot_->alive.exchange(false);
        // Woken after alive is cleared, so the worker finds the flag already down.
        RenderWorker::wake();
    }
}

uint32_t Player::InitGL(const ffgl::Viewport* viewport) {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    if (viewport) viewport_ = *viewport;
    publishOutputSize(static_cast<int>(viewport_.width), static_cast<int>(viewport_.height));
    ScopedGlState hostState;
    if (createGlResources(gl_, pagesInBgra(config_.kind))) publishBackgroundRequests();
    return ffgl::kSuccess;
}

// GL objects are freed here rather than in the destructor, since deleting them needs the context.
uint32_t Player::DeInitGL() {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    ScopedGlState hostState;
    cache_->releaseAll();
    background_.release();
    releaseGlResources(gl_);
    return ffgl::kSuccess;
}

uint32_t Player::Resize(const ffgl::Viewport* viewport) {
    // The viewport is read by background rebuilds on other threads.
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    return CFFGLPlugin::Resize(viewport);
}

bool Player::glReady() const {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    return gl_.glReady;
}

void Player::refreshNavSettings() {
    // Option values are floats, so adding 0.5 before the cast rounds to the nearest index: 1.9999
    // gives 2, not 1.
    nav_.settings.transition = static_cast<int>(paramValue(kTransition) + 0.5f);
    nav_.settings.duration = paramValue(kDuration);
    nav_.settings.loop = paramValue(kLoop) > 0.5f;
}

void Player::updatePositionDisplay() {
    const int index = hostIndexOf_[kPage];
    if (index < 0) return;
    const float v = nav_.displayValue();
    std::string name = nav_.displayName();
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    // With "Cards" off the name carries what the card would have said.
    if (!cardNote_.empty())
        name = nav_.pageCount > 0 ? name + " (" + cardNote_ + ")"
                                  : std::string(config_.kind == kKindFolder ? "Slide (" : "Page (") + cardNote_ + ")";
    // Until a first document shows, "Page" keeps what the host restored: the document opens there.
    if (firstDocument_ && std::fabs(paramValues_[index] - v) > 1e-6f) {
        // Stored here, so the host echoing it back is no jump.
        paramValues_[index] = v;
        raiseEvent(kPage, ffgl::kEventValue);
    }
    if (name != nav_.shownDisplayName) {
        nav_.shownDisplayName = name;
        setDisplayName(kPage, name, true);
    }
}

PdfPlugin::PdfPlugin() : Player(ProductConfig{kKindPdf, "Quirra PDF"}) {}

FolderPlugin::FolderPlugin() : Player(ProductConfig{kKindFolder, "Quirra Slides"}) {}

}  // namespace quirra
