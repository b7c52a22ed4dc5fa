// The process-wide render worker and the slot each instance shares with it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quirra {

// One bitmap an instance wants rasterised.
struct RenderRequest {
    int generation = 0;
    int page = 0;
    int kind = 0;  // 0 preview, 1 detail
    int width = 0;
    int height = 0;
    float cropLeft = 0.f, cropTop = 0.f, cropRight = 1.f, cropBottom = 1.f;
    bool transparent = false;
    int priority = 0;

    // Same request: every field but the priority (a NaN crop never matches).
    bool sameAs(const RenderRequest& o) const {
        return generation == o.generation && page == o.page && kind == o.kind && width == o.width &&
               height == o.height && cropLeft == o.cropLeft && cropTop == o.cropTop && cropRight == o.cropRight &&
               cropBottom == o.cropBottom && transparent == o.transparent;
    }
};

using IdleCallback = void (*)(void* user);

// Shared between one instance and the worker; lives until both have let go.
struct WorkerSlot {
    // Guarded by mutex, written by the instance.
    std::mutex mutex;
    int kind = 0;
    std::string path;
    std::string password;
    int order = 0;
    int seed = 0;
    bool watch = false;
    int requestId = 0;
    std::vector<RenderRequest> frameRequests;
    std::vector<RenderRequest> backgroundRequests;

    // Guarded by mutex, written by the worker: the published document state.
    int documentGeneration = 0;
    int code = 1;
    bool loading = false;
    bool reloaded = false;
    std::vector<std::pair<float, float>> pageSizes;
    std::vector<std::string> pageNames;
    std::string message;
    int publishGeneration = 0;

    // Written by the instance with atomic stores, read by the worker without the lock.
    std::atomic<double> lastFrameTime{0.0};
    std::atomic<bool> alive{true};
    std::atomic<int64_t> heldDetailBytes{0};

    // Guarded by callbackMutex; the worker holds it for the whole callback.
    std::mutex callbackMutex;
    IdleCallback idleCallback = nullptr;
    void* idleUser = nullptr;
};

class RenderWorker {
public:
    // Adds the slot to the registry; the first registration pins the library and starts the
    // worker thread, detached, for the rest of the process.
    static void registerSlot(const std::shared_ptr<WorkerSlot>& slot);
    // Makes the worker look at every slot now.
    static void wake();
    // Number of slots the registry still holds (dead ones leave at the worker's next pass).
    static size_t registeredCount();

private:
    static RenderWorker& instance();
    void run();
    // One pass: wait for a wake or 100 ms, then split live from dead slots and drop the dead.
    void pass();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<WorkerSlot>> registry_;
    bool started_ = false;
    bool wake_ = false;
    int documentCounter_ = 0;
};

}  // namespace quirra
