// The render thread's copy of an instance's published document state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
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
    std::shared_ptr<const std::vector<std::string>> pageNames;  // null: none
    std::vector<int64_t> pageVersions;  // one per page name
    std::vector<int> pageMoves;         // a folder reload: each page of generation movesFrom, its index now
    int movesFrom = 0;
    // Folder reloads: the names of the pictures that joined since the last state taken, in the
    // order they came.
    std::vector<std::string> arrivals;

    // The page names, empty when there are none.
    const std::vector<std::string>& names() const {
        static const std::vector<std::string> none;
        return pageNames ? *pageNames : none;
    }
    // The index of the first page of that name, -1 when there is none.
    int pageNamed(const std::string& name) const {
        const std::vector<std::string>& all = names();
        const auto it = std::find(all.begin(), all.end(), name);
        return it == all.end() ? -1 : static_cast<int>(it - all.begin());
    }
    std::string message;
};

}  // namespace quirra
