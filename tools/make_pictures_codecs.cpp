// The picture writers that go through the real encoders: libjpeg-turbo, libpng and libwebp.
// libjpeg and libpng report errors by longjmp: each writer keeps what it owns outside the frame
// that calls setjmp.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include "make_pictures.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace quirra::fixtures {

namespace {

// pub must stay the first member: libjpeg only knows the address of pub, and jpegFail casts that
// back to the whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process. An error_exit must not return to
// the library, so it jumps back into runJpeg, which then reports false.
void jpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Everything one JPEG needs, owned by writeJpegRows. Because it outlives runJpeg's frame, its
// vectors are still destroyed normally and created can still be read after a jump out of libjpeg.
struct JpegJob {
    jpeg_compress_struct cinfo;
    JpegError err;
    bool created = false;
    std::vector<uint8_t> rgba, row;
    std::vector<uint8_t> exif;
};

bool runJpeg(JpegJob* job, FILE* file, int width, int height, const RowSource* rows, JpegKind kind, int quality) {
    // The error manager goes in before jpeg_create_compress, since creation itself can already
    // fail and report through it.
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = jpegFail;
    // Returns 0 when the jump point is set and 1 when jpegFail comes back here, so each libjpeg
    // failure below ends in this return.
    if (setjmp(job->err.jump)) return false;
    jpeg_create_compress(&job->cinfo);
    job->created = true;
    jpeg_compress_struct& c = job->cinfo;
    jpeg_stdio_dest(&c, file);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    // The component count and the colour space must agree, as they describe the layout of job->row
    // filled below.
    c.input_components = kind == JpegKind::Gray ? 1 : kind == JpegKind::AdobeCmyk ? 4 : 3;
    c.in_color_space = kind == JpegKind::Gray ? JCS_GRAYSCALE : kind == JpegKind::AdobeCmyk ? JCS_CMYK : JCS_RGB;
    // Derives the defaults from in_color_space, so it follows that assignment; the colour space,
    // quality and progression calls come later because it would overwrite them.
    jpeg_set_defaults(&c);
    if (kind == JpegKind::AdobeCmyk) jpeg_set_colorspace(&c, JCS_YCCK);  // writes the Adobe marker
    jpeg_set_quality(&c, quality, TRUE);
    if (kind == JpegKind::Progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Extra markers are only accepted between jpeg_start_compress and the first scanline. libjpeg
    // writes the marker code and length itself, so exif holds the payload alone.
    if (!job->exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, job->exif.data(), static_cast<unsigned>(job->exif.size()));
    job->rgba.resize(static_cast<size_t>(width) * 4);
    job->row.resize(static_cast<size_t>(width) * static_cast<size_t>(c.input_components));
    for (int y = 0; y < height; ++y) {
        (*rows)(y, job->rgba.data());
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &job->rgba[size_t(x) * 4];
            uint8_t* o = &job->row[size_t(x) * c.input_components];
            if (kind == JpegKind::Gray) {
                // Grey is the red channel alone, not a weighted mix of the three.
                o[0] = p[0];
            } else if (kind == JpegKind::AdobeCmyk) {
                // Inks stored inverted, as Adobe's files hold them: 255 - C and so on, K = 0 ink.
                o[0] = p[0];
                o[1] = p[1];
                o[2] = p[2];
                // Inverted, 255 means no black ink, so dark tones come from the other three: white
                // becomes 255, 255, 255, 255 and black 0, 0, 0, 255.
                o[3] = 255;
            } else {
                o[0] = p[0], o[1] = p[1], o[2] = p[2];
            }
        }
        JSAMPROW r = job->row.data();
        // The call takes an array of row pointers, here of length one. A stdio destination never
        // suspends, so the row is consumed at once and the buffer can be reused.
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    return true;
}

// State of one PNG, owned by writePngRows, which also destroys png and info. palette and alphas
// run in parallel, and index maps a packed colour to its position in both. whole holds one index
// byte a pixel for a palette picture, or four channel bytes a pixel for an interlaced one.
struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> rgba, row, whole;
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    std::map<uint32_t, int> index;
};

bool runPng(PngJob* job, FILE* file, int width, int height, const RowSource* rows, PngKind kind, int compression) {
    // job->png must not be null here; writePngRows checks that before calling. libpng errors land
    // on this line a second time and end in false.
    if (setjmp(png_jmpbuf(job->png))) return false;
    png_structp png = job->png;
    png_infop info = job->info;
    png_init_io(png, file);
    png_set_compression_level(png, compression);
    const int type = kind == PngKind::Rgb16       ? PNG_COLOR_TYPE_RGB
                     : kind == PngKind::PaletteTrns ? PNG_COLOR_TYPE_PALETTE
                     : kind == PngKind::GrayAlpha   ? PNG_COLOR_TYPE_GRAY_ALPHA
                                                    : PNG_COLOR_TYPE_RGB_ALPHA;
    const int depth = kind == PngKind::Rgb16 ? 16 : 8;
    const int interlace = kind == PngKind::Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, type, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    job->rgba.resize(static_cast<size_t>(width) * 4);
    if (kind == PngKind::PaletteTrns) {
        // The palette is every colour of the picture, in the order met.
        job->whole.resize(static_cast<size_t>(width) * height);
        // The palette chunk precedes the image data in the file, so the picture is read completely
        // first and its indices are kept for the second loop.
        for (int y = 0; y < height; ++y) {
            (*rows)(y, job->rgba.data());
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &job->rgba[size_t(x) * 4];
                // Alpha is part of the key, so one colour at two opacities takes two palette
                // entries. Opaque red gives 0xFF0000FF.
                const uint32_t key = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
                auto it = job->index.find(key);
                if (it == job->index.end()) {
                    // Indices are single bytes, so the 257th distinct colour makes the call fail.
                    // No PNG data has been written by then, but the file already exists.
                    if (job->palette.size() >= 256) return false;
                    it = job->index.emplace(key, static_cast<int>(job->palette.size())).first;
                    job->palette.push_back(png_color{p[0], p[1], p[2]});
                    job->alphas.push_back(p[3]);
                }
                job->whole[size_t(y) * width + x] = static_cast<uint8_t>(it->second);
            }
        }
        png_set_PLTE(png, info, job->palette.data(), static_cast<int>(job->palette.size()));
        // One alpha for each palette entry, in the same order; the last argument serves only the
        // types without a palette.
        png_set_tRNS(png, info, job->alphas.data(), static_cast<int>(job->alphas.size()), nullptr);
    }
    // Writes the header and the palette chunks, so the PLTE and tRNS settings have to be in place
    // before it.
    png_write_info(png, info);
    if (kind == PngKind::PaletteTrns) {
        for (int y = 0; y < height; ++y) png_write_row(png, &job->whole[size_t(y) * width]);
    } else if (kind == PngKind::Interlaced) {
        // Adam7 passes over the picture seven times, so unlike the row-by-row kinds this one needs
        // every row in memory at once.
        job->whole.resize(static_cast<size_t>(width) * height * 4);
        std::vector<png_bytep> pointers(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            (*rows)(y, &job->whole[size_t(y) * width * 4]);
            pointers[size_t(y)] = &job->whole[size_t(y) * width * 4];
        }
        png_write_image(png, pointers.data());
    } else {
        const int channels = kind == PngKind::Rgb16 ? 3 : kind == PngKind::GrayAlpha ? 2 : 4;
        // A picture 10 pixels wide needs 60 bytes a row as Rgb16, 20 as GrayAlpha and 40 as R, G,
        // B, A.
        job->row.resize(static_cast<size_t>(width) * channels * (depth / 8));
        for (int y = 0; y < height; ++y) {
            (*rows)(y, job->rgba.data());
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &job->rgba[size_t(x) * 4];
                if (kind == PngKind::Rgb16) {
                    uint8_t* o = &job->row[size_t(x) * 6];
                    for (int k = 0; k < 3; ++k) o[2 * k] = o[2 * k + 1] = p[k];  // v x 257, big-endian
                } else if (kind == PngKind::GrayAlpha) {
                    job->row[size_t(x) * 2] = p[0];
                    job->row[size_t(x) * 2 + 1] = p[3];
                } else {
                    std::memcpy(&job->row[size_t(x) * 4], p, 4);
                }
            }
            png_write_row(png, job->row.data());
        }
    }
    png_write_end(png, nullptr);
    return true;
}

bool writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Writes the low bytes of v, lowest first; WebP has fields of 1, 2, 3 and 4 bytes. 959 in three
// bytes is BF 03 00.
void putLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends one RIFF chunk. The stored size leaves out the zero byte that pads an odd payload to
// even length: 5 bytes of payload store the size 5 and take 14 bytes in all.
void chunk(std::vector<uint8_t>& out, const char* fourcc, const std::vector<uint8_t>& payload) {
    out.insert(out.end(), fourcc, fourcc + 4);
    putLe(out, static_cast<uint32_t>(payload.size()), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() & 1) out.push_back(0);
}

}  // namespace

bool writeJpegRows(const std::string& path, int width, int height, const RowSource& rows, JpegKind kind, int quality,
                   int orientation) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    JpegJob job;
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    if (orientation != 0) {
        const std::vector<uint8_t> seg = exifSegment(orientation, false);
        // exifSegment returns 36 bytes; dropping the first four leaves the 32 that
        // jpeg_write_marker expects.
        job.exif.assign(seg.begin() + 4, seg.end());  // the payload after marker and length
    }
    const bool ok = runJpeg(&job, file, width, height, &rows, kind, quality);
    // Runs after success and after a jump alike, but only if creation got through; otherwise there
    // is no libjpeg state to release.
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    // Closes the file whatever ok says; after a failure an incomplete file stays on disk.
    return std::fclose(file) == 0 && ok;
}

bool writeJpegKind(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels, JpegKind kind,
                   int quality, int orientation) {
    // The lambda captures by reference, which holds because writeJpegRows calls it only before
    // returning. pixels must have at least width x height x 4 bytes.
    return writeJpegRows(
        path, width, height,
        [&](int y, uint8_t* row) { std::memcpy(row, &pixels[size_t(y) * width * 4], size_t(width) * 4); }, kind,
        quality, orientation);
}

bool writePngRows(const std::string& path, int width, int height, const RowSource& rows, PngKind kind,
                  int compression) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    PngJob job;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    job.info = job.png ? png_create_info_struct(job.png) : nullptr;
    // The null test covers both allocations, since info is only created when png exists, and keeps
    // runPng from setting its jump point in a null struct.
    const bool ok = job.info != nullptr && runPng(&job, file, width, height, &rows, kind, compression);
    // Accepts null pointers, so this one call serves both the finished job and a failed
    // allocation.
    png_destroy_write_struct(&job.png, &job.info);
    return std::fclose(file) == 0 && ok;
}

bool writePngKind(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels, PngKind kind,
                  int compression) {
    return writePngRows(
        path, width, height,
        [&](int y, uint8_t* row) { std::memcpy(row, &pixels[size_t(y) * width * 4], size_t(width) * 4); }, kind,
        compression);
}

bool writeWebp(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels, bool lossless,
               int quality) {
    // libwebp allocates the output and hands over ownership, so WebPFree must follow on success
    // and failure; a size of 0 signals that encoding failed. quality plays no part when lossless
    // is set.
    uint8_t* out = nullptr;
    const size_t size = lossless ? WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &out)
                                 : WebPEncodeRGBA(pixels.data(), width, height, width * 4, float(quality), &out);
    const bool ok = size > 0 && writeBytes(path, out, size);
    WebPFree(out);
    return ok;
}

bool writeAnimatedWebp(const std::string& path, int width, int height,
                       const std::vector<std::vector<uint8_t>>& frames) {
    // RIFF WEBP: VP8X (animation and alpha), ANIM (loop forever), one ANMF a frame holding its
    // lossless VP8L bitstream.
    std::vector<uint8_t> body{'W', 'E', 'B', 'P'};
    std::vector<uint8_t> vp8x;
    putLe(vp8x, 0x02 | 0x10, 1);  // animation, alpha
    putLe(vp8x, 0, 3);
    // Canvas sizes are stored minus one in 24 bits, so a width of 960 is written as 959 and zero
    // cannot be expressed.
    putLe(vp8x, static_cast<uint32_t>(width - 1), 3);
    putLe(vp8x, static_cast<uint32_t>(height - 1), 3);
    chunk(body, "VP8X", vp8x);
    std::vector<uint8_t> anim;
    putLe(anim, 0, 4);  // background colour
    putLe(anim, 0, 2);  // loop count: forever
    chunk(body, "ANIM", anim);
    for (const auto& pixels : frames) {
        uint8_t* encoded = nullptr;
        const size_t size = WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &encoded);
        // 20 bytes are the RIFF header plus one chunk header; anything shorter, including 0 for a
        // failed encode, has no bitstream to copy. No file has been opened yet at this point.
        if (size < 20) {
            WebPFree(encoded);
            return false;
        }
        // The encoder writes a whole file: RIFF header (12 bytes), then the VP8L chunk.
        std::vector<uint8_t> frame;
        // These fields make up the 16-byte frame header; zero offsets and the full size let each
        // frame cover the whole canvas.
        putLe(frame, 0, 3);  // x offset / 2
        putLe(frame, 0, 3);  // y offset / 2
        putLe(frame, static_cast<uint32_t>(width - 1), 3);
        putLe(frame, static_cast<uint32_t>(height - 1), 3);
        putLe(frame, 100, 3);  // duration, ms
        putLe(frame, 0, 1);    // no blending, no disposal
        // The copied part keeps its own chunk header and padding, so it goes in unchanged and only
        // the outer ANMF is wrapped by chunk.
        frame.insert(frame.end(), encoded + 12, encoded + size);
        WebPFree(encoded);
        chunk(body, "ANMF", frame);
    }
    std::vector<uint8_t> file{'R', 'I', 'F', 'F'};
    // The RIFF size counts from the WEBP tag onwards, which is exactly body; the eight bytes of
    // RIFF and the size itself are left out.
    putLe(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return writeBytes(path, file.data(), file.size());
}

bool writeTga(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
    // This switch is a global of stb_image_write and has to be cleared before the call, as
    // run-length encoding is its default.
    stbi_write_tga_with_rle = 0;
    return stbi_write_tga(path.c_str(), width, height, 4, pixels.data()) != 0;
}

}  // namespace quirra::fixtures
