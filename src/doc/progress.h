// A count of steps of work done, which long reads and renders advance as they go, so that whoever
// watches from outside can tell a slow job from a stuck one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quirra {

// Advances the count. Any thread; costs one relaxed atomic add.
void noteProgress();
// Points the count at a counter of the caller's (one in memory another process watches, say);
// null goes back to the process's own.
void setProgressCounter(std::atomic<uint64_t>* counter);
uint64_t progressCount();

// The file the work is on now (a picture being probed or decoded), told to a watcher outside
// the work, so that when a process ends during it the file can be named; empty when none.
void noteWorkOn(const std::string& name);
// The watcher: null for none (the default). Called on the working thread.
using WorkWatcher = void (*)(const std::string& name);
void setWorkWatcher(WorkWatcher watcher);

// Notes the file for as long as it lives.
class WorkingOn {
public:
    explicit WorkingOn(const std::string& name) { noteWorkOn(name); }
    ~WorkingOn() { noteWorkOn(std::string()); }
    WorkingOn(const WorkingOn&) = delete;
    WorkingOn& operator=(const WorkingOn&) = delete;
};

}  // namespace quirra
