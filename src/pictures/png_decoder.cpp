// PNG through libpng, read row by row into the box reducer: the memory a picture needs follows
// the size it is drawn at. Every PNG kind reads as 8-bit R, G, B, A (palettes and tRNS expanded,
// 16-bit scaled down, grey spread to three channels). An interlaced file's passes are read as the
// small pictures they are and summed into the reduced boxes as they come (BoxGrid): no full-size
// picture is ever held. Rows wider than kMaxRowPixels are refused: libpng's own row buffers
// follow the stored width. A file cut short shows the rows that arrived (an interlaced one fails:
// its rows are only whole after the last pass).
//
// libpng reports errors by longjmp: everything the decode touches lives in a Job outside the
// frame that calls setjmp.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include <png.h>

#include "pictures/decoders.h"

namespace quirra::pictures {

namespace {

struct Job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Source* source = nullptr;
    BoxReducer reducer;
    std::vector<uint8_t> row;
    BoxGrid grid;  // interlaced files only
    bool rowsStarted = false;
    bool cancelled = false;
};

void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep out, png_size_t n) {
    Job* job = static_cast<Job*>(png_get_io_ptr(png));
    if (job->source->read(out, n) != n) png_error(png, "cut short");
}

bool createReader(Job* job) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, onError, onWarning);
    if (job->png == nullptr) return false;
    job->info = png_create_info_struct(job->png);
    if (job->info == nullptr) return false;
    png_set_read_fn(job->png, job, readBytes);
    // Ancillary chunks with bad checksums are skipped as browsers do; the pixels still count.
    png_set_crc_action(job->png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);
    // Chunks the pixels do not need are skipped unread: libpng would otherwise allocate what an
    // eXIf or text chunk claims (a length too large is only a warning in release builds).
    static const png_byte kIgnored[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0"
                                       "sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
    png_set_keep_unknown_chunks(job->png, PNG_HANDLE_CHUNK_NEVER, kIgnored, static_cast<int>(sizeof kIgnored / 5));
    return true;
}

// 1 when it decoded (perhaps partly), 2 when an interlaced file decoded whole, 0 on failure, -1
// when cancelled.
int runDecode(Job* job, const StoredAsk* ask, int64_t maxPixels, const Cancel* cancel, Reduced* out) {
    if (setjmp(png_jmpbuf(job->png))) {
        if (job->cancelled) return -1;
        return job->rowsStarted && job->reducer.rowsTaken() > 0 ? 1 : 0;
    }
    png_structp png = job->png;
    png_infop info = job->info;
    // The pixel cap, not libpng's default of a million a side, bounds what is read.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    const uint32_t W = png_get_image_width(png, info), H = png_get_image_height(png, info);
    if (W == 0 || H == 0 || W > static_cast<uint32_t>(kMaxRowPixels) || static_cast<int64_t>(W) * H > maxPixels)
        return 0;
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // adds alpha only where there is none
    // Without libpng's interlace handling an interlaced file's rows come as each pass's own.
    const bool interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(W) * 4) return 0;

    const int w = static_cast<int>(W), h = static_cast<int>(H);
    const int rx0 = std::clamp(ask->region.x0, 0, w - 1), ry0 = std::clamp(ask->region.y0, 0, h - 1);
    const int rx1 = std::clamp(ask->region.x1, rx0 + 1, w), ry1 = std::clamp(ask->region.y1, ry0 + 1, h);
    const int width = rx1 - rx0;
    const int64_t rowsPerSlice = std::max<int64_t>(1, kSlicePixels / w);

    if (interlaced) {
        if (!job->grid.start(width, ry1 - ry0, boxFactor(ask->reduceX), boxFactor(ask->reduceY), kMaxWholeBytes, *out))
            return 0;
        out->x0 = rx0;
        out->y0 = ry0;
        out->workBytes = job->grid.bytes();
        job->row.resize(static_cast<size_t>(w) * 4);
        int64_t work = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const int columns = static_cast<int>(PNG_PASS_COLS(W, pass)), rows = static_cast<int>(PNG_PASS_ROWS(H, pass));
            if (columns == 0 || rows == 0) continue;  // libpng passes over empty passes too
            const int first = static_cast<int>(PNG_PASS_START_COL(pass)), step = static_cast<int>(PNG_PASS_COL_OFFSET(pass));
            // The pass's columns within the region: i0 up to (not including) i1.
            const int i0 = std::max(0, (rx0 - first + step - 1) / step);
            const int i1 = std::min(columns, std::max(0, (rx1 - first + step - 1) / step));
            for (int j = 0; j < rows; ++j) {
                png_read_row(png, job->row.data(), nullptr);
                const int y = static_cast<int>(PNG_ROW_FROM_PASS_ROW(static_cast<uint32_t>(j), pass));
                if (y >= ry0 && y < ry1 && i1 > i0)
                    job->grid.add(y - ry0, first + i0 * step - rx0, step, job->row.data() + static_cast<size_t>(i0) * 4,
                                  i1 - i0);
                work += columns;
                if (work >= kSlicePixels) {
                    work = 0;
                    if (*cancel && (*cancel)()) {
                        job->cancelled = true;
                        return -1;
                    }
                }
            }
        }
        job->grid.finish();
        return 2;
    }

    if (!job->reducer.start(width, ry1 - ry0, boxFactor(ask->reduceX), boxFactor(ask->reduceY), *out)) return 0;
    out->x0 = rx0;
    out->y0 = ry0;
    const bool wholeRows = rx0 == 0 && rx1 == w;
    job->row.resize(wholeRows ? 0 : static_cast<size_t>(w) * 4);
    job->rowsStarted = true;
    for (int y = 0; y < ry1; ++y) {
        if (y < ry0) {
            job->row.resize(static_cast<size_t>(w) * 4);
            png_read_row(png, job->row.data(), nullptr);
        } else if (wholeRows) {
            png_read_row(png, job->reducer.row(), nullptr);
            job->reducer.commit();
        } else {
            png_read_row(png, job->row.data(), nullptr);
            std::memcpy(job->reducer.row(), job->row.data() + static_cast<size_t>(rx0) * 4,
                        static_cast<size_t>(width) * 4);
            job->reducer.commit();
        }
        if (y % rowsPerSlice == rowsPerSlice - 1 && *cancel && (*cancel)()) {
            job->cancelled = true;
            return -1;
        }
    }
    return 1;  // rows after the region are never read
}

}  // namespace

bool probePng(Source& source, Info& info) {
    // The signature and the IHDR chunk that must follow it: the size is read from there alone,
    // as the rest of the file is only read to decode.
    uint8_t head[24];
    if (source.read(head, sizeof head) != sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) return false;
    const auto be32 = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3];
    };
    const uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return false;
    info.format = Format::Png;
    info.width = static_cast<int>(w);
    info.height = static_cast<int>(h);
    return true;
}

bool decodePng(Source& source, const StoredAsk& ask, int64_t maxPixels, const Cancel& cancel, Reduced& out) {
    Job job;
    job.source = &source;
    int result = createReader(&job) ? runDecode(&job, &ask, maxPixels, &cancel, &out) : 0;
    if (result == 1) job.reducer.finishMissing(out);
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    return result >= 1;
}

}  // namespace quirra::pictures
