#include "doc/worker.h"

#include <chrono>
#include <thread>

#include "doc/platform.h"

namespace quirra {

RenderWorker& RenderWorker::instance() {
    // Never destroyed: the detached thread uses it for the rest of the process.
    static RenderWorker* worker = new RenderWorker();
    return *worker;
}

void RenderWorker::registerSlot(const std::shared_ptr<WorkerSlot>& slot) {
    RenderWorker& w = instance();
    bool startThread = false;
    {
        std::lock_guard<std::mutex> lock(w.mutex_);
        w.registry_.push_back(slot);
        if (!w.started_) {
            w.started_ = true;
            startThread = true;
        }
    }
    if (startThread) {
        pinModule();
        std::thread([&w] { w.run(); }).detach();
    }
    wake();
}

void RenderWorker::wake() {
    RenderWorker& w = instance();
    {
        std::lock_guard<std::mutex> lock(w.mutex_);
        w.wake_ = true;
    }
    w.cv_.notify_one();
}

size_t RenderWorker::registeredCount() {
    RenderWorker& w = instance();
    std::lock_guard<std::mutex> lock(w.mutex_);
    return w.registry_.size();
}

void RenderWorker::run() {
    setThreadPriorityBelowNormal();
    for (;;) pass();
}

void RenderWorker::pass() {
    std::vector<std::shared_ptr<WorkerSlot>> live, dead;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!wake_) cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return wake_; });
        wake_ = false;
        for (auto& s : registry_) (s->alive.load() ? live : dead).push_back(s);
        if (!dead.empty()) registry_ = live;
    }
    // Dead slots: nothing of theirs is delivered any more; the references go with `dead`.
    for (auto& s : dead) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->frameRequests.clear();
        s->backgroundRequests.clear();
    }
}

}  // namespace quirra
