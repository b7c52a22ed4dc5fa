// The render thread's copy of an instance's published document state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quirra {

struct DocSnapshot {
    int seenPublishGeneration = 0;
    int requestId = 0;  // the document request the state answers
    std::string path;   // the path of that request
    int generation = 0;
    int code = 1;
    bool loading = false;
    bool reloaded = false;
    std::vector<std::pair<float, float>> pageSizes;
    std::vector<std::string> pageNames;
    std::vector<int64_t> pageVersions;  // one per page name
    std::string message;
};

}  // namespace quirra
