// An instance cut off from the render worker, for tests that write the published document
// state into its slot themselves (or check what the instance alone writes there).
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

#include "doc/worker.h"
#include "shell/player.h"

namespace quirra::testsupport {

// The worker answers the instance's request standing now (no file chosen, for a new instance);
// then the slot is let go, and from there on the worker never touches it again. False when no
// answer came within 10 s.
inline bool detachFromWorker(Player& p) {
    auto slot = p.workerSlot();
    p.SubmitDocumentRequest();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            answered = slot->publishedRequestId == slot->requestId && !slot->loading && slot->publishGeneration >= 2;
        }
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    slot->alive.store(false);
    RenderWorker::wake();
    return answered;
}

}  // namespace quirra::testsupport
