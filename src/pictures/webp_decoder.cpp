// WebP through libwebp: the incremental decoder, fed in slices with a cancel check between
// them, crops to the region and scales down while decoding (to no less than twice the detail
// asked for; the resampler does the rest in linear light). An animated WebP shows its first
// frame on its canvas. A file cut short shows the rows that arrived. A lossless picture is decoded
// whole inside libwebp whatever size is asked for (its references reach anywhere back), and a
// lossy one's alpha plane is too: such files are held to kMaxWholeBytes.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "pictures/decoders.h"

namespace quirra::pictures {

namespace {

// Data fed between two cancel checks: well under a few million pixels of any real photo.
constexpr size_t kSliceBytes = 32768;

bool readFeatures(Source& source, std::vector<uint8_t>& head, WebPBitstreamFeatures& features) {
    head.resize(64);
    head.resize(source.read(head.data(), head.size()));
    return WebPGetFeatures(head.data(), head.size(), &features) == VP8_STATUS_OK && features.width > 0 &&
           features.height > 0;
}

// Bytes libwebp holds for the whole picture: 4 a pixel for a lossless picture (or an animation,
// whose frames may be), 1 for a lossy one's alpha.
int64_t wholeBytes(const WebPBitstreamFeatures& f) {
    const int64_t pixels = int64_t{f.width} * f.height;
    if (f.has_animation || f.format != 1) return pixels * 4;
    return f.has_alpha ? pixels : 0;
}

// The pixels asked for out of w x h: region (cropped to even corners, as the decoder crops)
// and the whole-box reduction of it.
struct Plan {
    int left = 0, top = 0, width = 0, height = 0;
    int outWidth = 0, outHeight = 0;
};

Plan plan(const StoredAsk& ask, int w, int h) {
    Plan p;
    p.left = std::clamp(ask.region.x0, 0, w - 1) & ~1;
    p.top = std::clamp(ask.region.y0, 0, h - 1) & ~1;
    p.width = std::clamp(ask.region.x1, p.left + 1, w) - p.left;
    p.height = std::clamp(ask.region.y1, p.top + 1, h) - p.top;
    const int bx = boxFactor(ask.reduceX), by = boxFactor(ask.reduceY);
    p.outWidth = (p.width + bx - 1) / bx;
    p.outHeight = (p.height + by - 1) / by;
    return p;
}

bool allocate(Reduced& out, int width, int height) {
    try {
        out.pixels = takeBuffer(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, true);
    } catch (const std::bad_alloc&) {
        return false;
    }
    out.width = width;
    out.height = height;
    return true;
}

// The first frame of an animation, decoded whole and placed on a clear canvas of the reduced
// size. Needs the whole file in memory.
bool decodeFirstFrame(const uint8_t* data, size_t size, const StoredAsk& ask, int w, int h, Reduced& out) {
    WebPData all{data, size};
    WebPDemuxer* demux = WebPDemux(&all);
    if (demux == nullptr) return false;
    bool ok = false;
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux, 1, &frame)) {
        StoredAsk whole = ask;
        whole.region = Rect{0, 0, w, h};
        const Plan p = plan(whole, w, h);
        const double sx = static_cast<double>(w) / p.outWidth, sy = static_cast<double>(h) / p.outHeight;
        const int fx = static_cast<int>(frame.x_offset / sx), fy = static_cast<int>(frame.y_offset / sy);
        const int fw = std::clamp(static_cast<int>(frame.width / sx + 0.5), 1, p.outWidth - fx);
        const int fh = std::clamp(static_cast<int>(frame.height / sy + 0.5), 1, p.outHeight - fy);
        WebPDecoderConfig config;
        if (fx < p.outWidth && fy < p.outHeight && WebPInitDecoderConfig(&config) &&
            allocate(out, p.outWidth, p.outHeight)) {
            config.output.colorspace = MODE_RGBA;
            config.output.is_external_memory = 1;
            config.output.u.RGBA.rgba = out.pixels.data() + (static_cast<size_t>(fy) * p.outWidth + fx) * 4;
            config.output.u.RGBA.stride = p.outWidth * 4;
            config.output.u.RGBA.size = out.pixels.size() - (static_cast<size_t>(fy) * p.outWidth + fx) * 4;
            if (fw != frame.width || fh != frame.height) {
                config.options.use_scaling = 1;
                config.options.scaled_width = fw;
                config.options.scaled_height = fh;
            }
            ok = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK;
            out.x0 = out.y0 = 0;
            out.scaleX = sx;
            out.scaleY = sy;
        }
        WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demux);
    return ok;
}

}  // namespace

bool probeWebp(Source& source, Info& info) {
    std::vector<uint8_t> head;
    WebPBitstreamFeatures features;
    if (!readFeatures(source, head, features)) return false;
    info.format = Format::Webp;
    info.width = features.width;
    info.height = features.height;
    info.wholeBytes = wholeBytes(features);
    return true;
}

bool decodeWebp(Source& source, const StoredAsk& ask, const Cancel& cancel, Reduced& out) {
    std::vector<uint8_t> head;
    WebPBitstreamFeatures features;
    if (!readFeatures(source, head, features)) return false;
    const int w = features.width, h = features.height;
    if (wholeBytes(features) > kMaxWholeBytes) return false;
    out.workBytes = wholeBytes(features);

    if (features.has_animation) {
        if (const uint8_t* memory = source.memory())
            return decodeFirstFrame(memory, static_cast<size_t>(source.size()), ask, w, h, out);
        return false;  // an animation too large to hold is not shown
    }

    const Plan p = plan(ask, w, h);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || !allocate(out, p.outWidth, p.outHeight)) return false;
    out.x0 = p.left;
    out.y0 = p.top;
    out.scaleX = static_cast<double>(p.width) / p.outWidth;
    out.scaleY = static_cast<double>(p.height) / p.outHeight;
    if (p.left != 0 || p.top != 0 || p.width != w || p.height != h) {
        config.options.use_cropping = 1;
        config.options.crop_left = p.left;
        config.options.crop_top = p.top;
        config.options.crop_width = p.width;
        config.options.crop_height = p.height;
    }
    if (p.outWidth != p.width || p.outHeight != p.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = p.outWidth;
        config.options.scaled_height = p.outHeight;
    }
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.pixels.data();
    config.output.u.RGBA.stride = p.outWidth * 4;
    config.output.u.RGBA.size = out.pixels.size();

    WebPIDecoder* idec = WebPIDecode(nullptr, 0, &config);
    if (idec == nullptr) return false;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    bool cancelled = false;
    const uint8_t* memory = source.memory();
    const size_t size = static_cast<size_t>(source.size());
    if (memory != nullptr) {
        // The whole file is at hand: the decoder reads it in place, a slice more each time.
        for (size_t have = 0; status == VP8_STATUS_SUSPENDED && have < size && !cancelled;) {
            have = std::min(size, have + kSliceBytes);
            status = WebPIUpdate(idec, memory, have);
            cancelled = cancel && cancel();
        }
    } else {
        std::vector<uint8_t> slice(kSliceBytes);
        status = WebPIAppend(idec, head.data(), head.size());
        while (status == VP8_STATUS_SUSPENDED && !cancelled) {
            const size_t n = source.read(slice.data(), slice.size());
            if (n == 0) break;
            status = WebPIAppend(idec, slice.data(), n);
            cancelled = cancel && cancel();
        }
    }
    int rows = 0;
    if (!cancelled && status != VP8_STATUS_OK) {
        // Cut short or broken: the rows decoded so far show, the rest is cleared.
        int lastY = 0, width = 0, height = 0, stride = 0;
        if (WebPIDecGetRGB(idec, &lastY, &width, &height, &stride) != nullptr) rows = std::clamp(lastY, 0, p.outHeight);
        std::memset(out.pixels.data() + static_cast<size_t>(rows) * p.outWidth * 4, 0,
                    static_cast<size_t>(p.outHeight - rows) * p.outWidth * 4);
        out.partial = true;
    }
    WebPIDelete(idec);
    if (cancelled) return false;
    return status == VP8_STATUS_OK || rows > 0;
}

}  // namespace quirra::pictures
