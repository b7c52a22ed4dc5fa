// Instance life: construction, GL context arrival and departure, destruction.
#include "shell/player.h"

#include "doc/platform.h"
#include "render/gl_state.h"

namespace quirra {

Player::Player(const ProductConfig& config) : config_(config) {
    SetTimeSupported(true);
    SetTopLeftTextureOrientationSupported(false);
    hostIndexOf_.fill(-1);
    SetMinInputs(0);
    SetMaxInputs(0);

    for (const ParamSpec& spec : parameterTable(config_.kind)) declare(spec);

    slot_ = std::make_shared<WorkerSlot>();
    slot_->kind = config_.kind;
    slot_->lastFrameTime.store(nowSeconds());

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
            std::lock_guard<std::mutex> lock(slot_->callbackMutex);
            slot_->idleCallback = nullptr;
            slot_->idleUser = nullptr;
        }
        slot_->alive.exchange(false);
        RenderWorker::wake();
    }
}

uint32_t Player::InitGL(const ffgl::Viewport* viewport) {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    if (viewport) viewport_ = *viewport;
    publishOutputSize(static_cast<int>(viewport_.width), static_cast<int>(viewport_.height));
    ScopedGlState hostState;
    createGlResources(gl_);
    return ffgl::kSuccess;
}

uint32_t Player::DeInitGL() {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    ScopedGlState hostState;
    releaseGlResources(gl_);
    return ffgl::kSuccess;
}

bool Player::glReady() const {
    std::lock_guard<std::recursive_mutex> lock(paramLock_);
    return gl_.glReady;
}

PdfPlugin::PdfPlugin() : Player(ProductConfig{kKindPdf, "Quirra PDF"}) {}

}  // namespace quirra
