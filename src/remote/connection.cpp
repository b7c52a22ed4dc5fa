/*
 * Sends requests to a separate helper process over its pipes and matches replies to them by job
 * number. call() starts the helper when needed, then polls: pump() turns incoming bytes into
 * frames in ready_, while a shared ControlBlock carries progress, cancel and fault signals beside
 * the pipes. A crash, a malformed stream or a passed time limit leads to end(), which drops the
 * process, both memory blocks and unread input together, so the next start() begins from nothing.
 * The connection's own members have no lock, so one thread at a time may use it.
 */
#include "remote/connection.h"

#include <algorithm>
#include <atomic>

#include "doc/platform.h"
#include "doc/text.h"
#include "ffgl/plugin.h"

namespace quirra::remote {

namespace {

// Set by setFaultForTesting() and read by sendFault(), which may run on different threads. Version
// 0 means no fault was ever set.
std::atomic<uint8_t> g_fault{0};
std::atomic<int> g_faultPage{-1};
std::atomic<int> g_faultMilliseconds{0};
std::atomic<uint64_t> g_faultVersion{0};
std::mutex g_faultMutex;
std::string g_faultPathPart;  // guarded by g_faultMutex

ControlBlock* controlOf(SharedMemory* memory) {
    return memory ? reinterpret_cast<ControlBlock*>(memory->data()) : nullptr;
}

}  // namespace

HelperConnection::HelperConnection(std::string program) : program_(std::move(program)) {}

HelperConnection::~HelperConnection() { end(); }

std::string HelperConnection::defaultProgram() { return joinPath(moduleFolder(), kHelperFileName); }

int64_t HelperConnection::memoryLimit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 0;
#else
    // An unknown total (0) falls back to the 2 GiB cap. With 6 GiB of memory the limit is 1.5 GiB;
    // with 16 GiB the quarter would be 4 GiB, so the cap holds.
    constexpr int64_t kMost = int64_t{2} << 30;
    const uint64_t physical = totalPhysicalMemory();
    return physical == 0 ? kMost : std::min<int64_t>(kMost, static_cast<int64_t>(physical / 4));
#endif
}

void HelperConnection::setFaultForTesting(Fault fault, int page, int milliseconds, const std::string& pathPart) {
    {
        std::lock_guard<std::mutex> lock(g_faultMutex);
        g_faultPathPart = pathPart;
    }
    g_fault.store(static_cast<uint8_t>(fault));
    g_faultPage.store(page);
    g_faultMilliseconds.store(milliseconds);
    // Raised last, so a sendFault() that sees the new version also finds the values stored above.
    g_faultVersion.fetch_add(1);
}

// May be called when nothing runs. job_ is not reset, so the next helper's jobs go on from the
// last number instead of repeating earlier ones.
void HelperConnection::end() {
    if (child_) child_->kill();
    child_.reset();
    control_.reset();
    pixels_.reset();
    incoming_ = FrameBuffer();
    ready_.clear();
}

bool HelperConnection::start() {
    end();
    const double now = nowSeconds();
    // After a failed start, further tries are refused for a while: a failure at 100 s turns calls
    // away until 105 s without the cost of a launch.
    if (startFailed_ && now < nextStartTry_) return false;
    control_ = SharedMemory::create(sizeof(ControlBlock));
    std::string error;
    ChildLimits limits;
    limits.memoryBytes = memoryLimit();
    if (control_)
        child_ = ChildProcess::start(program_,
                                     {"--parent", std::to_string(ownProcessId()), "--memory",
                                      std::to_string(limits.memoryBytes)},
                                     limits, error);
    if (!child_) {
        // Logged only when the last start had not failed too; otherwise a missing program would
        // add a line at each retry.
        if (!startFailed_) {
            const std::string line = "Quirra: cannot start " + program_ + (error.empty() ? "" : ": " + error);
            ffgl::logMessage(line.c_str());
        }
        startFailed_ = true;
        nextStartTry_ = now + 5.0;
        end();
        return false;
    }
    Writer hello(MessageType::Hello, nextJob());
    hello.text(control_->name());
    const uint32_t job = job_;
    if (!child_->send(hello.frame().data(), hello.frame().size(), 2000)) {
        end();
        return false;
    }
    // The answer to Hello, within kStartSeconds.
    const double deadline = now + kStartSeconds;
    for (;;) {
        if (!pump(10)) break;
        const auto it = std::find_if(ready_.begin(), ready_.end(), [job](const Reply& r) { return r.header.job == job; });
        if (it != ready_.end()) {
            const bool good = readReady(*it);
            ready_.erase(it);
            if (!good) break;
            startFailed_ = false;
            incarnation_ += 1;
            // A new helper has been told of no fault; 0 makes sendFault() send the current one
            // again.
            faultSent_ = 0;
            return true;
        }
        if (nowSeconds() > deadline) break;
    }
    const std::string line = "Quirra: " + program_ + " did not start as a render helper";
    ffgl::logMessage(line.c_str());
    startFailed_ = true;
    // The clock is read again because the wait may have taken ten seconds: begun at 100 s and
    // given up at 110 s, now + 5.0 would already be past.
    nextStartTry_ = nowSeconds() + 5.0;
    end();
    return false;
}

bool HelperConnection::pump(int timeoutMs) {
    if (!child_) return false;
    uint8_t buffer[65536];
    long n = child_->receive(buffer, sizeof buffer, timeoutMs);
    // Only the first receive waits; these take what is already there.
    while (n > 0) {
        incoming_.append(buffer, size_t(n));
        n = child_->receive(buffer, sizeof buffer, 0);
    }
    for (;;) {
        Reply reply;
        const int got = incoming_.next(reply.header, reply.payload);
        if (got < 0) return false;
        if (got == 0) break;
        if (reply.header.type == MessageType::Log) {
            Reader r(reply.payload.data(), reply.payload.size());
            const std::string text = r.text();
            if (r.finished()) ffgl::logMessage(text.c_str());
            continue;
        }
        ready_.push_back(std::move(reply));
    }
    // Frames completed before the pipe broke are in ready_ by now, so call() looks there before it
    // acts on a false result and can still deliver a last answer.
    return n >= 0;
}

void HelperConnection::sendFault() {
    const uint64_t version = g_faultVersion.load();
    if (ControlBlock* control = controlOf(control_.get())) control->faultVersion.store(static_cast<uint32_t>(version));
    if (version == 0 || version == faultSent_ || !child_) return;
    Writer w(MessageType::Fault, 0);
    w.u8(g_fault.load());
    w.i32(g_faultPage.load());
    w.u32(static_cast<uint32_t>(std::max(0, g_faultMilliseconds.load())));
    w.u32(static_cast<uint32_t>(version));
    {
        std::lock_guard<std::mutex> lock(g_faultMutex);
        w.text(g_faultPathPart);
    }
    if (child_->send(w.frame().data(), w.frame().size(), 2000)) faultSent_ = version;
}

// A failed send ends the helper, since part of the frame may have gone and the stream could not be
// continued.
void HelperConnection::post(Writer& message) {
    if (!child_ || !child_->running()) return;
    if (!child_->send(message.frame().data(), message.frame().size(), 2000)) end();
}

CallEnd HelperConnection::call(Writer& request, Reply& reply, const std::function<bool()>& abandon, bool startHelper) {
    lastCall_ = nowSeconds();
    if (!child_ || !child_->running()) {
        if (!startHelper) {
            end();
            return CallEnd::NotRunning;
        }
        if (!start()) return CallEnd::Unavailable;
    }
    sendFault();
    const std::vector<uint8_t>& frame = request.frame();
    uint32_t job = 0;
    // The job number is read back from bytes 5 to 8 of the frame; the reply is recognised by it.
    std::memcpy(&job, frame.data() + 5, 4);
    if (!child_->send(frame.data(), frame.size(), 5000)) {
        end();
        return CallEnd::Died;
    }
    ControlBlock* control = controlOf(control_.get());
    const double started = nowSeconds();
    double progressAt = started;
    // Only a change in the counter matters, so whatever value earlier jobs left serves as the
    // baseline.
    uint64_t progress = control->progress.load();
    double abandonedAt = -1.0;
    for (;;) {
        control->faultVersion.store(static_cast<uint32_t>(g_faultVersion.load()));
        const bool alive = pump(10);
        const auto it = std::find_if(ready_.begin(), ready_.end(), [job](const Reply& r) { return r.header.job == job; });
        if (it != ready_.end()) {
            reply = std::move(*it);
            ready_.erase(it);
            lastCall_ = nowSeconds();
            // A reply that comes after the abandon is still taken out of ready_, and the helper
            // stays up for the next call.
            return abandonedAt >= 0.0 ? CallEnd::Abandoned : CallEnd::Answered;
        }
        if (!alive) {
            // Must come before end(), which releases the block the name is read from.
            noteLastWork();
            end();
            return abandonedAt >= 0.0 ? CallEnd::Abandoned : CallEnd::Died;
        }
        const double now = nowSeconds();
        if (abandonedAt < 0.0 && abandon && abandon()) {
            // Set once; abandon is not asked again. The loop goes on waiting, so a job that stops
            // within the grace time spares its helper.
            control->cancelJob.store(job);
            abandonedAt = now;
        }
        if (abandonedAt >= 0.0 && now - abandonedAt > kStopGraceSeconds) {
            end();
            return CallEnd::Abandoned;
        }
        const uint64_t p = control->progress.load();
        if (p != progress) {
            progress = p;
            progressAt = now;
        }
        // Two separate limits: a job that shows progress every 9 s passes the first but is still
        // ended after 60 s.
        if (now - progressAt > kNoProgressSeconds || now - started > kJobSeconds) {
            noteLastWork();
            end();
            return CallEnd::TooLong;
        }
    }
}

void HelperConnection::noteLastWork() {
    lastWork_.clear();
    const ControlBlock* control = controlOf(control_.get());
    if (!control) return;
    // Copied once from shared memory, so the length checked is the length used even if the helper
    // writes meanwhile. Zero or too long leaves lastWork_ empty.
    const uint32_t n = control->workingLength.load();
    // Whatever the helper left there is only a name to compare with the folder's names.
    if (n > 0 && n <= sizeof control->working) lastWork_.assign(control->working, n);
}

void HelperConnection::endIfIdle(double now, int openDocuments) {
    if (child_ && openDocuments == 0 && now - lastCall_ > kIdleSeconds) end();
}

std::shared_ptr<SharedMemory> HelperConnection::pixelMemory(size_t bytes) {
    if (!pixels_ || pixels_->size() < bytes) {
        // A caller still holding the old pointer keeps that block alive. A request for 8,000,000
        // bytes makes a block of 10,000,000, which then also serves one for 9,000,000.
        pixels_.reset();
        // Grown in steps, so that sizes a little apart share one block.
        pixels_ = SharedMemory::create(bytes + bytes / 4);
    }
    return pixels_;
}

}  // namespace quirra::remote
