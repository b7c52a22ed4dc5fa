// Shared by the benchmarks that measure memory in child processes of their own program, one
// scenario each (run with --child): running a child, the "result KEY VALUE" lines it prints,
// and the machine's load to print beside the figures.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_session.h"
#include "doc/platform.h"

namespace quirra::benchsupport {

struct ChildResult {
    bool finished = false;  // exited with 0 within the time
    double seconds = 0.0;
    std::map<std::string, double> values;
    double value(const std::string& key, double otherwise = -1.0) const {
        const auto it = values.find(key);
        return it == values.end() ? otherwise : it->second;
    }
};

// Runs this program with --child and the arguments; its "result KEY VALUE" lines are collected.
// Killed after `limit` seconds.
inline ChildResult runChild(const std::vector<std::string>& args, double limit) {
    std::vector<std::string> all{"quirra-bench-child", "--child"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildResult r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "cannot make a pipe\n");
        return r;
    }
    const double t0 = nowSeconds();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "cannot fork\n");
        close(fds[0]);
        close(fds[1]);
        return r;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    bool killed = false;
    for (;;) {
        const double left = limit - (nowSeconds() - t0);
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1) <= 0) continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.seconds = nowSeconds() - t0;
    r.finished = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        char key[64];
        double value;
        if (std::sscanf(text.substr(start, end - start).c_str(), "result %63s %lf", key, &value) == 2)
            r.values[key] = value;
        start = end + 1;
    }
    return r;
}

// A child's figure, for runChild to collect.
inline void result(const char* key, double value) {
    std::printf("result %s %.9g\n", key, value);
    std::fflush(stdout);
}

// The 1, 5 and 15 minute load averages.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    double a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    return format("%.2f %.2f %.2f", a, b, c);
}

}  // namespace quirra::benchsupport
