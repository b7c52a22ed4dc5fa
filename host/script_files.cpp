// Files changed while a session plays (see script_files.h).
#include "script_files.h"

#include <chrono>
#include <cstdio>
#include <iterator>

namespace qhost {
namespace {

// Changes files while other work goes on, either at once or in timed steps on a background thread.
// startWrite and startStall load the source into memory and describe the timing as steps; start
// opens the destination and gives the job its own thread, which runs runJob. takeFinished collects
// finished jobs without waiting, while finishAll hurries the rest and joins them, leaving their
// results for the next takeFinished. The mutex guards only hurry_; jobs_ and finished_ are used
// without it, so these calls belong on one thread.
bool readWhole(const std::string& path, std::string* data, std::string* error) {
    std::ifstream in(filePath(path), std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "reading " + path + " failed";
        return false;
    }
    return true;
}

std::string describe(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::filesystem::path filePath(const std::string& utf8) {
    // The char8_t string tells the path that the bytes are UTF-8; a plain char string would be
    // read in the native narrow encoding, which on Windows may differ.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

bool FileChanges::startWrite(int id, const std::string& label, const std::string& src,
                             const std::string& dest, double seconds, int pieces, bool truncate,
                             std::string* error) {
    auto job = std::make_unique<Job>();
    // Read before start opens dest, so an unreadable source leaves dest untouched and both may
    // name the same file.
    if (!readWhole(src, &job->data, error)) return false;
    if (pieces < 1) pieces = 1;
    const size_t total = job->data.size();
    // Each step holds a due time and a running end offset, not a length. For 10 bytes, 4 pieces
    // and 2 s the ends are 2, 5, 7 and 10 at 0.5, 1, 1.5 and 2 s; the last end is exactly the
    // total.
    for (int k = 1; k <= pieces; ++k)
        job->steps.push_back({seconds * k / pieces, total * static_cast<size_t>(k) / static_cast<size_t>(pieces)});
    return start(std::move(job), id, label, dest, truncate, error);
}

bool FileChanges::startStall(int id, const std::string& label, const std::string& src, const std::string& dest,
                             double fraction, double seconds, std::string* error) {
    auto job = std::make_unique<Job>();
    if (!readWhole(src, &job->data, error)) return false;
    const size_t total = job->data.size();
    // Clamped to 0..1 so the first end stays within the data: 0.25 of 1000 bytes gives 250, and
    // the second step writes the other 750.
    const double f = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    job->steps.push_back({0, static_cast<size_t>(static_cast<double>(total) * f)});
    job->steps.push_back({seconds, total});
    return start(std::move(job), id, label, dest, true, error);
}

bool FileChanges::start(std::unique_ptr<Job> job, int id, const std::string& label, const std::string& dest,
                        bool truncate, std::string* error) {
    // Adding in to out keeps the existing contents, but such an open fails when the file does not
    // exist; the second open then creates it.
    const std::ios::openmode mode =
        std::ios::out | std::ios::binary | (truncate ? std::ios::trunc : std::ios::in);
    job->file.open(filePath(dest), mode);
    if (!job->file.is_open() && !truncate) job->file.open(filePath(dest), std::ios::out | std::ios::binary);
    if (!job->file.is_open()) {
        *error = "cannot open " + dest + " for writing";
        return false;
    }
    job->id = id;
    job->label = label;
    // Taken before the move empties job. The Job lives on the heap, so the pointer stays good
    // while jobs_ grows, until the entry is erased after its join.
    Job* raw = job.get();
    jobs_.push_back(std::move(job));
    raw->thread = std::thread([this, raw] { runJob(raw); });
    return true;
}

void FileChanges::runJob(Job* job) {
    using Clock = std::chrono::steady_clock;
    // Due times count from this one moment, so a slow write does not push later steps back.
    const auto begin = Clock::now();
    const size_t total = job->data.size();
    bool ok = true;
    size_t from = 0;
    for (const Job::Step& step : job->steps) {
        if (!ok) break;
        const auto due = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Returns when the step is due or hurry_ is set, at once if either already holds. The
            // predicate also covers spurious wakeups, and the lock is released before the write.
            wake_.wait_until(lock, due, [this] { return hurry_; });
        }
        // Held between from and total, so the length below is never negative and never runs past
        // the data.
        const size_t to = step.end < from ? from : step.end > total ? total : step.end;
        job->file.write(job->data.data() + from, static_cast<std::streamsize>(to - from));
        // Hands each piece to the system now, so that readers of the file see it grow step by
        // step.
        job->file.flush();
        ok = static_cast<bool>(job->file);
        from = to;
    }
    job->file.close();
    const double took = std::chrono::duration<double>(Clock::now() - begin).count();
    const size_t pieces = job->steps.size();
    char text[160];
    if (ok)
        std::snprintf(text, sizeof text, "%zu bytes in %zu piece%s over %.2f s", total, pieces,
                      pieces == 1 ? "" : "s", took);
    else
        std::snprintf(text, sizeof text, "writing failed after %.2f s", took);
    job->ok = ok;
    job->message = text;
    // Comes last: the release store publishes ok and message to the thread that loads done with
    // acquire.
    job->done.store(true, std::memory_order_release);
}

std::vector<FileChanges::Finished> FileChanges::takeFinished() {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        Job& job = **it;
        if (!job.done.load(std::memory_order_acquire)) {
            ++it;
            continue;
        }
        // Brief, since done is the last thing the thread sets, but required: destroying a joinable
        // std::thread ends the program.
        job.thread.join();
        finished_.push_back({job.id, job.label, job.ok, job.message});
        it = jobs_.erase(it);
    }
    std::vector<Finished> out;
    // Swapping empties finished_, so each result is handed out once.
    out.swap(finished_);
    return out;
}

void FileChanges::finishAll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a worker between testing hurry_ and going to sleep cannot
        // miss the wakeup.
        hurry_ = true;
    }
    wake_.notify_all();
    for (auto& job : jobs_) {
        // The join itself makes ok and message readable, so done is not consulted here.
        job->thread.join();
        finished_.push_back({job->id, job->label, job->ok, job->message});
    }
    jobs_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset only after all the joins, so no running job loses the signal and later ones are paced
    // normally again.
    hurry_ = false;
}

bool FileChanges::copy(const std::string& src, const std::string& dest, std::string* error) {
    std::string data;
    if (!readWhole(src, &data, error)) return false;
    std::ofstream out(filePath(dest), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) {
        *error = "cannot open " + dest + " for writing";
        return false;
    }
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closed before the test, because buffered bytes may fail only when they are flushed here.
    out.close();
    if (!out) {
        *error = "writing " + dest + " failed";
        return false;
    }
    return true;
}

bool FileChanges::truncate(const std::string& path, uint64_t bytes, std::string* error) {
    std::error_code ec;
    std::filesystem::resize_file(filePath(path), bytes, ec);
    if (ec) *error = path + ": " + describe(ec);
    return !ec;
}

bool FileChanges::remove(const std::string& path, std::string* error) {
    std::error_code ec;
    const bool removed = std::filesystem::remove(filePath(path), ec);
    if (ec) {
        *error = path + ": " + describe(ec);
        return false;
    }
    // remove reports a missing path by returning false without an error code, so it needs its own
    // message.
    if (!removed) *error = path + ": no such file or folder";
    return removed;
}

bool FileChanges::rename(const std::string& src, const std::string& dest, std::string* error) {
    std::error_code ec;
    std::filesystem::rename(filePath(src), filePath(dest), ec);
    if (ec) *error = src + " to " + dest + ": " + describe(ec);
    return !ec;
}

bool FileChanges::makeDirectory(const std::string& path, std::string* error) {
    std::error_code ec;
    // The return value is ignored because it is also false when the folder already exists, which
    // counts as success here.
    std::filesystem::create_directories(filePath(path), ec);
    if (ec) *error = path + ": " + describe(ec);
    return !ec;
}

}  // namespace qhost
