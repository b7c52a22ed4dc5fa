// The old folder document's rendering around the frozen legacy picture path: a picture shown is
// decoded whole by stb_image and kept upright at full size, the last two decodes kept (within
// 400 MiB), the preview and the detail resampled from the one decode and premultiplied. Listing
// and probing stay the folder document's own. Lets the folder benchmark run the plugin, worker
// and textures as they are with only the picture path swapped for the old one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doc/folder_doc.h"
#include "legacy_pictures.h"

namespace quirra::legacy {

class LegacyFolderDoc final : public Doc {
public:
    static constexpr size_t kDecodedPictures = 2;
    static constexpr int64_t kDecodedBytes = int64_t{400} << 20;

    explicit LegacyFolderDoc(std::unique_ptr<FolderDoc> folder) : folder_(std::move(folder)) {}

    int pageCount() const override { return folder_->pageCount(); }
    std::pair<float, float> pageSize(int index) const override { return folder_->pageSize(index); }
    // Whole pictures only (the benchmark's scenarios crop nothing); false for a crop.
    bool renderPage(const RenderRequest& request, PageBitmap& bitmap, const CancelCheck& cancel) override;
    bool refresh() override { return folder_->refresh(); }
    std::string pageName(int index) const override { return folder_->pageName(index); }
    int64_t pageVersion(int index) const override { return folder_->pageVersion(index); }
    int findPage(const std::string& name) const override { return folder_->findPage(name); }

    // Pixel bytes of the decodes kept now.
    int64_t decodedBytes() const;

private:
    struct Kept {
        std::string path;
        int64_t modified = 0;
        int64_t size = 0;
        Picture picture;
    };
    std::unique_ptr<FolderDoc> folder_;
    std::vector<Kept> kept_;  // most recently used first
};

}  // namespace quirra::legacy
