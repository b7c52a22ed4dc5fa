// The messages the plugin hands the host's log hook, taken while a LogCapture lives.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ffgl/abi.h"

// The plugin's log hook, as a host installs it.
extern "C" void SetLogCallback(FFLogCallback callback);

namespace quirra::testsupport {

class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        SetLogCallback(&take);
    }
    ~LogCapture() { SetLogCallback(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> taken() const {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    int count(const std::string& line) const {
        const auto all = taken();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void take(char* message) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(message);
    }
};

}  // namespace quirra::testsupport
