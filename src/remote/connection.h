// The plugin's side of one render helper process: started on first need, talked to one job at a
// time, watched for progress, stopped when a job runs past its limits, and started afresh on the
// next call after it ended for any reason.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "remote/child_process.h"
#include "remote/protocol.h"
#include "remote/shared_memory.h"

namespace quirra::remote {

// File name of the helper program, looked for in the plugin's own folder.
#ifdef _WIN32
inline constexpr const char* kHelperFileName = "Quirra-render.exe";
#else
inline constexpr const char* kHelperFileName = "quirra-render";
#endif

// How a call ended.
enum class CallEnd {
    Answered,     // the reply is in
    Abandoned,    // the caller's abandon check said stop (the job was stopped, or its helper ended)
    TooLong,      // no progress for kNoProgressSeconds, or longer than kJobSeconds: the helper was ended
    Died,         // the helper crashed, ran out of memory, or sent what cannot be read
    Unavailable,  // no helper could be started
    NotRunning,   // asked not to start one, and none runs
};

class HelperConnection {
public:
    static constexpr double kNoProgressSeconds = 10.0;
    static constexpr double kJobSeconds = 60.0;
    // After an abandon, how long a job has to stop at its next pause before its helper is ended.
    static constexpr double kStopGraceSeconds = 0.5;
    // A helper with nothing open and no call for this long is ended.
    static constexpr double kIdleSeconds = 30.0;
    static constexpr double kStartSeconds = 10.0;

    // program: the helper's full path.
    explicit HelperConnection(std::string program);
    ~HelperConnection();
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    // The program beside the plugin.
    static std::string defaultProgram();
    // The memory a helper may hold: 2 GiB or a quarter of physical memory, whichever is less
    // (no limit in sanitizer builds, whose shadow memory the limit would refuse).
    static int64_t memoryLimit();

    uint32_t nextJob() { return ++job_; }
    // Sends the frame (made with a job from nextJob()) and waits for the frame that answers that
    // job, asking abandon about every 10 ms (may be empty). Starts the helper first when none
    // runs. Log lines the helper sends on the way go to the host's log.
    // With startHelper false, a call when no helper runs comes back NotRunning (the request names
    // something of the helper that ended, a shared block, say).
    CallEnd call(Writer& request, Reply& reply, const std::function<bool()>& abandon, bool startHelper = true);
    // Sends a frame that has no answer; nothing when no helper runs.
    void post(Writer& message);
    // Counts the helpers started: a document opened under another count is no longer open.
    uint64_t incarnation() const { return incarnation_; }
    bool running() const { return child_ != nullptr; }
    // The last try to start a helper failed (the program missing, not runnable, or not ours).
    bool startFailed() const { return startFailed_; }
    // Ends the helper when it has been idle for kIdleSeconds and holds nothing (openDocuments 0).
    void endIfIdle(double now, int openDocuments);
    void end();
    // Shared memory of at least bytes for a render's pixels, kept between renders while the helper
    // runs (it takes the block's name away once it has it mapped; the next helper gets another).
    std::shared_ptr<SharedMemory> pixelMemory(size_t bytes);
    int64_t processId() const { return child_ ? child_->id() : 0; }
    // The file the last helper that ended in a call (crashed, out of memory, past its limits)
    // was reading when it ended; empty when none or already taken.
    std::string takeLastWork() { return std::exchange(lastWork_, std::string()); }

    // Test seam: every helper started from now on (and those running, at their next call) is told
    // to fail so on the page of documents whose path holds pathPart (any, when empty) (test builds
    // of the helper obey; others ignore it).
    static void setFaultForTesting(Fault fault, int page, int milliseconds = 0, const std::string& pathPart = {});

private:
    bool start();
    // Reads what has come; false when the helper ended or sent a malformed stream.
    bool pump(int timeoutMs);
    void sendFault();

    std::string program_;
    std::unique_ptr<ChildProcess> child_;
    std::unique_ptr<SharedMemory> control_;
    std::shared_ptr<SharedMemory> pixels_;
    FrameBuffer incoming_;
    std::vector<Reply> ready_;
    uint32_t job_ = 0;
    uint64_t incarnation_ = 0;
    uint64_t faultSent_ = 0;
    double lastCall_ = 0.0;
    bool startFailed_ = false;
    std::string lastWork_;
    // Notes what the helper was reading, before it is ended.
    void noteLastWork();
    double nextStartTry_ = 0.0;
};

}  // namespace quirra::remote
