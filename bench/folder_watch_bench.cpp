// The folder watch against the listing it stands beside, in one run on one folder of 1000
// files in the system's temporary folder:
//  1. a poll with nothing to report, against listing the folder (the question "did anything
//     change" answered by the timed listing);
//  2. the poll that takes a burst of 100 arrivals (each created, written and closed);
//  3. from a file closed, or renamed into the folder, to the poll that reports it, polling
//     without pause: the system's own delay, which a worker polling every 100 ms adds to.
// A benchmark reports: the exit code is 0 whatever the figures.
//
//   quirra_folder_watch_bench [--quick]
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "doc/folder_watch.h"
#include "doc/platform.h"

using namespace quirra;
using benchsupport::median;

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(4096, 'x'); }

double slowest(const std::vector<double>& v) {
    double most = 0;
    for (double x : v) most = std::max(most, x);
    return most;
}

// Microseconds from the change's end (the close or the rename returned) to the poll that reports it; -1 when none does within 10 s.
template <typename Change>
double delayMicroseconds(FolderWatch& watch, Change change) {
    while (watch.poll()) {
    }
    change();
    const double start = nowSeconds();  // the file closed, or renamed
    while (nowSeconds() - start < 10.0) {
        if (watch.poll()) return (nowSeconds() - start) * 1e6;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int runs = quick ? 20 : 200;
    std::string pattern = (fs::temp_directory_path() / "quirra-watch-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = pattern + "/photos", outside = pattern + "/outside";
    fs::create_directory(folder);
    fs::create_directory(outside);
    for (int i = 0; i < 1000; ++i) writeFile(folder + "/photo-" + std::to_string(i) + ".jpg");

    FolderWatch watch(folder);
    if (!watch.active()) std::printf("the folder gives no notifications: figures 2 and 3 mean nothing\n");

    std::vector<double> idle, listing, burst, closed, renamed;
    for (int r = 0; r < runs; ++r) {
        double start = nowSeconds();
        const bool said = watch.poll();
        idle.push_back((nowSeconds() - start) * 1e6);
        if (said) std::printf("an idle poll reported a change\n");

        std::vector<FolderEntry> entries;
        start = nowSeconds();
        listFolder(folder, entries);
        listing.push_back((nowSeconds() - start) * 1e6);
    }
    for (int r = 0; r < runs / 10; ++r) {
        for (int i = 0; i < 100; ++i) writeFile(folder + "/burst-" + std::to_string(r) + "-" + std::to_string(i) + ".jpg");
        const double start = nowSeconds();
        const bool said = watch.poll();
        burst.push_back((nowSeconds() - start) * 1e6);
        if (!said || watch.poll()) std::printf("a burst was not one change\n");
    }
    for (int r = 0; r < runs; ++r) {
        const std::string name = "/arrival-" + std::to_string(r) + ".jpg";
        closed.push_back(delayMicroseconds(watch, [&] { writeFile(folder + name); }));
        writeFile(outside + name);
        renamed.push_back(delayMicroseconds(watch, [&] { fs::rename(outside + name, folder + "/renamed" + name.substr(1)); }));
    }

    std::printf("folder watch, %d runs, a folder of 1000 files (%s)\n", runs, watch.active() ? "watched" : "not watched");
    std::printf("%-52s %12s %12s\n", "figure", "median us", "slowest us");
    std::printf("%-52s %12.2f %12.2f\n", "1. poll, nothing to report", median(idle), slowest(idle));
    std::printf("%-52s %12.2f %12.2f\n", "1. listing the folder (reference)", median(listing), slowest(listing));
    std::printf("%-52s %12.1f\n", "1. listing / poll (median)", median(listing) / std::max(median(idle), 1e-3));
    std::printf("%-52s %12.2f %12.2f\n", "2. poll taking a burst of 100 arrivals", median(burst), slowest(burst));
    std::printf("%-52s %12.2f %12.2f\n", "3. file closed to reported", median(closed), slowest(closed));
    std::printf("%-52s %12.2f %12.2f\n", "3. file renamed in to reported", median(renamed), slowest(renamed));

    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return 0;
}
