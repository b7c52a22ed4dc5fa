// The render helpers a test process started, for tests that must see what a new helper does.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quirra::testfiles {

// Ends this process's render helpers, and waits until they have: the plugin starts new ones at
// its next call, acting as the user the process acts as then.
inline void endRenderHelpers() {
    std::vector<pid_t> ended;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
        if (!stat) continue;
        int pid = 0, parent = 0;
        char command[64] = {}, state = 0;
        const int got = std::fscanf(stat, "%d (%63[^)]) %c %d", &pid, command, &state, &parent);
        std::fclose(stat);
        if (got == 4 && parent == ::getpid() && std::string(command) == "quirra-render" && ::kill(pid, SIGKILL) == 0)
            ended.push_back(pid);
    }
    for (pid_t pid : ended) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            char state = 0;
            std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
            if (stat) {
                (void)std::fscanf(stat, "%*d (%*[^)]) %c", &state);
                std::fclose(stat);
            }
            if (!stat || state == 'Z' || std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace quirra::testfiles
