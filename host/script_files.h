// Files changed while a session plays (the write, overwrite, stall, truncate, copy, rename,
// remove and mkdir commands of session scripts): a file saved again in place bit by bit, an
// upload that pauses, a folder fed with new pictures. Writes spread over time run on threads of their own while the session draws frames;
// the rest happen at once. Plain std::filesystem and fstream calls, so Windows builds the same.
// Paths are UTF-8.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qhost {

// A UTF-8 path as a filesystem path (on Windows a narrow path would mean the ANSI code page).
std::filesystem::path filePath(const std::string& utf8);

class FileChanges {
public:
    FileChanges() = default;
    ~FileChanges() { finishAll(); }
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;

    // Copies src over dest in `pieces` equal pieces, piece k (1..pieces) written and flushed
    // k/pieces of `seconds` after the call, on a thread of its own. With `truncate` dest is cut
    // to 0 bytes now; without, it is written over from its start and keeps any bytes past the
    // new end (a file that does not exist is made either way). False with *error, and nothing
    // started, when src cannot be read or dest cannot be opened. `id` and `label` name it in
    // reports.
    bool startWrite(int id, const std::string& label, const std::string& src, const std::string& dest,
                    double seconds, int pieces, bool truncate, std::string* error);

    // Cuts dest to 0 bytes and writes the first `fraction` (0..1) of src's bytes into it and
    // flushes them now, keeping the file open; the rest `seconds` later, on a thread of its
    // own, then closes it.
    bool startStall(int id, const std::string& label, const std::string& src, const std::string& dest,
                    double fraction, double seconds, std::string* error);

    struct Finished {
        int id = 0;
        std::string label;
        bool ok = false;
        std::string message;  // what was written, or what failed
    };
    // The writes that ended since the last call (their threads joined).
    std::vector<Finished> takeFinished();
    size_t running() const { return jobs_.size(); }
    // Writes what is left of every write at once, without waiting for its time, and joins
    // them; their reports stay for takeFinished.
    void finishAll();

    // One-shot changes. False with *error when the file system refuses.
    static bool copy(const std::string& src, const std::string& dest, std::string* error);
    static bool truncate(const std::string& path, uint64_t bytes, std::string* error);
    static bool remove(const std::string& path, std::string* error);
    // src renamed to dest, replacing a file there (one step on one file system).
    static bool rename(const std::string& src, const std::string& dest, std::string* error);
    static bool makeDirectory(const std::string& path, std::string* error);

private:
    struct Job {
        int id = 0;
        std::string label;
        std::string data;
        std::fstream file;
        struct Step {
            double at = 0;   // seconds after the start
            size_t end = 0;  // bytes written once the step is done
        };
        std::vector<Step> steps;
        std::thread thread;
        std::atomic<bool> done{false};
        bool ok = false;  // written by the thread before done
        std::string message;
    };
    // Opens dest and runs the job's steps on a thread; src read into job->data first.
    bool start(std::unique_ptr<Job> job, int id, const std::string& label, const std::string& dest,
               bool truncate, std::string* error);
    void runJob(Job* job);

    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<Finished> finished_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool hurry_ = false;  // under mutex_
};

}  // namespace qhost
