// JPEG through libjpeg-turbo: scaled in the DCT domain to the smallest of 1/8, 1/4, 1/2 and 1/1
// that still has the detail asked for, cropped to the columns and rows the region needs, read
// row by row into the box reducer with a cancel check every slice. A file cut short shows the
// rows that arrived; the rest stay transparent.
//
// A multi-scan file (progressive, or components in scans of their own) makes libjpeg hold the
// whole picture's coefficients before any row comes out, at every scale: such a file is refused
// when they would take more than kMaxWholeBytes or when it has more than kMaxJpegScans scans
// (each one a pass over the whole picture).
//
// libjpeg reports errors by longjmp: every frame the jump crosses is C, and everything the
// decode touches lives in a Job outside the frame that calls setjmp.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "pictures/decoders.h"

namespace quirra::pictures {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct SourceManager {
    jpeg_source_mgr pub;
    Source* source = nullptr;
    j_decompress_ptr cinfo = nullptr;
    std::vector<uint8_t> buffer;
    bool outputStarted = false;
    bool ended = false;                 // the file ran out before the decoder was done
    JDIMENSION rowsAtEnd = UINT_MAX;    // output rows made from data that arrived
};

struct Progress {
    jpeg_progress_mgr pub;
    const Cancel* cancel = nullptr;
    ErrorManager* err = nullptr;
    int64_t work = 0;
    int64_t perCall = 0;
    bool cancelled = false;
};

struct Job {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    SourceManager src;
    Progress progress;
    bool created = false;
    BoxReducer reducer;
    std::vector<uint8_t> cmykRow;
    int orientation = 1;
    bool exifSeen = false;
};

// longjmp codes: 1 an error, 2 a cancel, 3 too many scans.
void onError(j_common_ptr c) { longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 1); }
void onMessage(j_common_ptr, int) {}  // corrupt-data warnings: the decode goes on
void onOutput(j_common_ptr) {}

void noteEnd(SourceManager* m) {
    if (m->ended) return;
    m->ended = true;
    const j_decompress_ptr c = m->cinfo;
    if (m->outputStarted) {
        m->rowsAtEnd = c->output_scanline;
    } else if (c->input_scan_number <= 1) {
        // A multi-scan file that ends in its first scan: rows below it have no data at all.
        const JDIMENSION imcu = static_cast<JDIMENSION>(c->max_v_samp_factor * c->min_DCT_scaled_size);
        m->rowsAtEnd = c->input_iMCU_row * std::max<JDIMENSION>(imcu, 1);
    }  // a later scan: every row has its coarse data
}

void initSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr c) {
    SourceManager* m = reinterpret_cast<SourceManager*>(c->src);
    size_t n = 0;
    if (m->source->memory() == nullptr) n = m->source->read(m->buffer.data(), m->buffer.size());
    if (n == 0) {
        noteEnd(m);
        m->buffer[0] = 0xFF;
        m->buffer[1] = JPEG_EOI;
        n = 2;
    }
    m->pub.next_input_byte = m->buffer.data();
    m->pub.bytes_in_buffer = n;
    return TRUE;
}

void skipInput(j_decompress_ptr c, long count) {
    SourceManager* m = reinterpret_cast<SourceManager*>(c->src);
    if (count <= 0) return;
    const size_t n = static_cast<size_t>(count);
    if (n <= m->pub.bytes_in_buffer) {
        m->pub.next_input_byte += n;
        m->pub.bytes_in_buffer -= n;
        return;
    }
    const size_t beyond = n - m->pub.bytes_in_buffer;
    m->pub.bytes_in_buffer = 0;
    if (m->source->memory() == nullptr) m->source->skip(beyond);  // a short file ends at the next fill
}

void termSource(j_decompress_ptr) {}

void onProgress(j_common_ptr c) {
    Progress* p = reinterpret_cast<Progress*>(c->progress);
    if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > kMaxJpegScans)
        longjmp(p->err->jump, 3);
    p->work += p->perCall;
    if (p->work < kSlicePixels) return;
    p->work = 0;
    if (p->cancel && *p->cancel && (*p->cancel)()) {
        p->cancelled = true;
        longjmp(p->err->jump, 2);
    }
}

void attach(Job* job, Source& source, size_t bufferBytes) {
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = onError;
    job->err.pub.emit_message = onMessage;
    job->err.pub.output_message = onOutput;
    job->src.source = &source;
    job->src.cinfo = &job->cinfo;
    job->src.buffer.resize(bufferBytes);
    job->src.pub.init_source = initSource;
    job->src.pub.fill_input_buffer = fillInput;
    job->src.pub.skip_input_data = skipInput;
    job->src.pub.resync_to_restart = jpeg_resync_to_restart;
    job->src.pub.term_source = termSource;
    if (const uint8_t* memory = source.memory()) {
        job->src.pub.next_input_byte = memory + source.position();
        job->src.pub.bytes_in_buffer = static_cast<size_t>(source.size() - source.position());
    } else {
        job->src.pub.next_input_byte = nullptr;
        job->src.pub.bytes_in_buffer = 0;
    }
}

// The next byte of a marker's data, for a marker processor (the source never suspends: past
// its end it gives an end-of-image marker).
uint8_t markerByte(j_decompress_ptr c) {
    jpeg_source_mgr* s = c->src;
    if (s->bytes_in_buffer == 0) s->fill_input_buffer(c);
    s->bytes_in_buffer -= 1;
    return *s->next_input_byte++;
}

// APP1 while probing: of the first Exif segment only the bytes up to its first IFD's entries
// are read (a camera's segment goes on with maker notes and a thumbnail, tens of kilobytes);
// the rest of it, and every other APP1, is skipped.
boolean probeApp1(j_decompress_ptr c) {
    Job* job = static_cast<Job*>(c->client_data);
    long left = static_cast<long>(markerByte(c)) << 8;
    left += markerByte(c);
    left -= 2;
    if (left > 0 && !job->exifSeen) {
        std::vector<uint8_t> data;
        const auto readTo = [&](size_t n) {
            while (data.size() < n && left > 0) {
                data.push_back(markerByte(c));
                left -= 1;
            }
            return data.size() >= n;
        };
        if (readTo(14) && std::memcmp(data.data(), "Exif\0\0", 6) == 0) {
            job->exifSeen = true;
            const uint8_t* t = data.data() + 6;
            const bool le = t[0] == 'I';
            const uint32_t ifd = le ? uint32_t(t[4]) | uint32_t(t[5]) << 8 | uint32_t(t[6]) << 16 | uint32_t(t[7]) << 24
                                    : uint32_t(t[7]) | uint32_t(t[6]) << 8 | uint32_t(t[5]) << 16 | uint32_t(t[4]) << 24;
            if (ifd < 65536 && readTo(6 + size_t(ifd) + 2)) {
                const uint8_t* n = data.data() + 6 + ifd;
                const uint32_t count = le ? uint32_t(n[0]) | uint32_t(n[1]) << 8 : uint32_t(n[1]) | uint32_t(n[0]) << 8;
                readTo(6 + size_t(ifd) + 2 + size_t(12) * std::min<uint32_t>(count, 512));
            }
            job->orientation = exifOrientationOfApp1(data.data(), data.size());
        }
    }
    if (left > 0) c->src->skip_input_data(c, left);
    return TRUE;
}

// Bytes of the coefficient buffer a multi-scan file makes the decoder hold (each component's
// blocks rounded up to whole MCUs, as libjpeg lays them out); 0 for a single-scan file. After
// the header is read.
int64_t coefficientBytes(j_decompress_ptr c) {
    if (!jpeg_has_multiple_scans(c)) return 0;
    int64_t bytes = 0;
    for (int i = 0; i < c->num_components; ++i) {
        const jpeg_component_info& k = c->comp_info[i];
        const int64_t h = std::max(k.h_samp_factor, 1), v = std::max(k.v_samp_factor, 1);
        const int64_t across = (int64_t{k.width_in_blocks} + h - 1) / h * h;
        const int64_t down = (int64_t{k.height_in_blocks} + v - 1) / v * v;
        bytes += across * down * static_cast<int64_t>(sizeof(JBLOCK));
    }
    return bytes;
}

// Start-of-scan markers of a JPEG held whole, counted up to one past limit: marker segments are
// stepped over by their lengths (an embedded thumbnail's scans are not counted), entropy-coded
// data is searched for the next marker.
int countScans(const uint8_t* d, size_t n, int limit) {
    int scans = 0;
    size_t p = 2;
    while (p + 1 < n) {
        if (d[p] != 0xFF) return scans;
        const uint8_t m = d[p + 1];
        if (m == 0xFF) {
            ++p;  // fill byte
            continue;
        }
        if (m == JPEG_EOI) return scans;
        if (m == 0x01 || (m >= JPEG_RST0 && m <= JPEG_RST0 + 7)) {
            p += 2;
            continue;
        }
        if (p + 4 > n) return scans;
        const size_t length = (size_t{d[p + 2]} << 8) | d[p + 3];
        if (length < 2) return scans;
        p += 2 + length;
        if (m != 0xDA) continue;
        if (++scans > limit) return scans;
        for (;;) {
            const void* at = p < n ? std::memchr(d + p, 0xFF, n - p) : nullptr;
            if (at == nullptr) return scans;
            p = static_cast<size_t>(static_cast<const uint8_t*>(at) - d);
            if (p + 1 >= n) return scans;
            const uint8_t x = d[p + 1];
            if (x == 0xFF) {
                ++p;
            } else if (x == 0x00 || (x >= JPEG_RST0 && x <= JPEG_RST0 + 7)) {
                p += 2;
            } else {
                break;
            }
        }
    }
    return scans;
}

bool runProbe(Job* job, Source* source, Info* info) {
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = onError;
    if (setjmp(job->err.jump)) return false;
    jpeg_create_decompress(&job->cinfo);
    job->created = true;
    attach(job, *source, 1024);  // small reads: the segments between are passed over
    job->cinfo.src = &job->src.pub;
    job->cinfo.client_data = job;
    jpeg_set_marker_processor(&job->cinfo, JPEG_APP0 + 1, probeApp1);
    if (jpeg_read_header(&job->cinfo, TRUE) != JPEG_HEADER_OK) return false;
    info->format = Format::Jpeg;
    info->width = static_cast<int>(job->cinfo.image_width);
    info->height = static_cast<int>(job->cinfo.image_height);
    info->orientation = job->orientation;
    info->wholeBytes = coefficientBytes(&job->cinfo);
    return info->width > 0 && info->height > 0;
}

// Straight R, G, B, A from C, M, Y, K; Adobe's files store the inks inverted.
void cmykToRgba(const uint8_t* in, uint8_t* out, int width, bool inverted) {
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
        const unsigned c = inverted ? in[0] : 255u - in[0], m = inverted ? in[1] : 255u - in[1];
        const unsigned y = inverted ? in[2] : 255u - in[2], k = inverted ? in[3] : 255u - in[3];
        out[0] = static_cast<uint8_t>((c * k + 127) / 255);
        out[1] = static_cast<uint8_t>((m * k + 127) / 255);
        out[2] = static_cast<uint8_t>((y * k + 127) / 255);
        out[3] = 255;
    }
}

// 1 when it decoded (perhaps partly), 0 on failure, -1 when cancelled.
int runDecode(Job* job, Source* source, const StoredAsk* ask, const Cancel* cancel, Reduced* out) {
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = onError;
    if (const int code = setjmp(job->err.jump)) {
        if (code == 2 || job->progress.cancelled) return -1;
        if (code == 3) return 0;
        // A broken stream after some rows: what arrived shows, the rest stays clear.
        if (!job->src.outputStarted || job->reducer.rowsTaken() == 0) return 0;
        out->partial = true;
        return 1;
    }
    jpeg_create_decompress(&job->cinfo);
    job->created = true;
    attach(job, *source, 65536);
    job->cinfo.src = &job->src.pub;
    if (jpeg_read_header(&job->cinfo, TRUE) != JPEG_HEADER_OK) return 0;
    jpeg_decompress_struct& c = job->cinfo;
    // The file may have changed since it was probed: its bounds are checked on what it says now.
    const int64_t coefficients = coefficientBytes(&c);
    if (c.image_width > static_cast<JDIMENSION>(kMaxRowPixels) || coefficients > kMaxWholeBytes) return 0;
    if (coefficients > 0 && source->memory() != nullptr &&
        countScans(source->memory(), static_cast<size_t>(source->size()), kMaxJpegScans) > kMaxJpegScans)
        return 0;
    // Should the count above be off, libjpeg itself fails rather than take more.
    c.mem->max_memory_to_use = static_cast<long>(kMaxWholeBytes + (int64_t{64} << 20));
    out->workBytes = coefficients;
    const int W = static_cast<int>(c.image_width), H = static_cast<int>(c.image_height);
    const int rx0 = std::clamp(ask->region.x0, 0, W - 1), ry0 = std::clamp(ask->region.y0, 0, H - 1);
    const int rx1 = std::clamp(ask->region.x1, rx0 + 1, W), ry1 = std::clamp(ask->region.y1, ry0 + 1, H);

    const double reduce = std::min(ask->reduceX, ask->reduceY);
    int d = 1;
    for (int s : {8, 4, 2})
        if (s <= reduce) {
            d = s;
            break;
        }
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(d);
    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    job->progress.cancel = cancel;
    job->progress.err = &job->err;
    job->progress.pub.progress_monitor = onProgress;
    // A call reports an iMCU row (up to 16 full-size rows) read, or a row group made: counted at
    // full size, since reading a multi-scan file costs that much at any scale.
    job->progress.perCall = static_cast<int64_t>(W) * 16;
    c.progress = &job->progress.pub;
    if (!jpeg_start_decompress(&c)) return 0;
    job->src.outputStarted = true;

    const int ow = static_cast<int>(c.output_width), oh = static_cast<int>(c.output_height);
    const int ox0 = std::min(rx0 / d, ow - 1), ox1 = std::clamp((rx1 + d - 1) / d, ox0 + 1, ow);
    const int oy0 = std::min(ry0 / d, oh - 1), oy1 = std::clamp((ry1 + d - 1) / d, oy0 + 1, oh);
    JDIMENSION xoff = static_cast<JDIMENSION>(ox0), cw = static_cast<JDIMENSION>(ox1 - ox0);
    if (ox0 > 0 || ox1 < ow) jpeg_crop_scanline(&c, &xoff, &cw);
    else xoff = 0, cw = static_cast<JDIMENSION>(ow);
    // Rows above the region are skipped (their entropy data still has to be read), a slice at a time.
    const int skipSlice = static_cast<int>(std::max<int64_t>(16, kSlicePixels / std::max(ow, 1)));
    for (int skipped = 0; skipped < oy0;) {
        const int n = std::min(skipSlice, oy0 - skipped);
        if (jpeg_skip_scanlines(&c, static_cast<JDIMENSION>(n)) != static_cast<JDIMENSION>(n)) return 0;
        skipped += n;
        if (skipped < oy0 && *cancel && (*cancel)()) return -1;
    }

    const int width = static_cast<int>(cw), height = oy1 - oy0;
    if (!job->reducer.start(width, height, boxFactor(ask->reduceX / d), boxFactor(ask->reduceY / d), *out))
        return 0;
    out->x0 = static_cast<double>(xoff) * d;
    out->y0 = static_cast<double>(oy0) * d;
    out->scaleX *= d;
    out->scaleY *= d;
    if (cmyk) job->cmykRow.resize(static_cast<size_t>(width) * 4);
    const bool inverted = c.saw_Adobe_marker;

    int64_t work = 0;
    while (static_cast<int>(c.output_scanline) < oy1) {
        JSAMPROW row = cmyk ? job->cmykRow.data() : job->reducer.row();
        if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
        const JDIMENSION index = c.output_scanline - 1;
        const bool present = !job->src.ended || index < job->src.rowsAtEnd;
        if (cmyk && present) cmykToRgba(job->cmykRow.data(), job->reducer.row(), width, inverted);
        job->reducer.commit(present);
        if (!present) out->partial = true;
        work += width;
        if (work >= kSlicePixels) {
            work = 0;
            if (*cancel && (*cancel)()) return -1;
        }
    }
    jpeg_abort_decompress(&c);
    return job->reducer.rowsTaken() > 0 ? 1 : 0;
}

}  // namespace

bool probeJpeg(Source& source, Info& info) {
    Job job;
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    const bool ok = runProbe(&job, &source, &info);
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    return ok;
}

bool decodeJpeg(Source& source, const StoredAsk& ask, const Cancel& cancel, Reduced& out) {
    Job job;
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    const int result = runDecode(&job, &source, &ask, &cancel, &out);
    if (result == 1) job.reducer.finishMissing(out);
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    return result == 1;
}

}  // namespace quirra::pictures
