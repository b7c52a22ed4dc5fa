/* Exercises the picture libraries of one prefix through the calls the plugins' decoders make:
 *   libjpeg   full, scaled (1/2, 1/8), cropped-and-skipped decodes, the setjmp error manager on
 *             a non-JPEG, the warning a truncated file raises; with --simd, that libjpeg-turbo
 *             carries its SIMD code;
 *   libpng    row reading and progressive reading, plain and interlaced, fed in small pieces;
 *             the longjmp out of a damaged IDAT; library and header versions of libpng and zlib;
 *   libwebp   the incremental decoder fed in small pieces, at full size and scaled, for lossless
 *             and lossy pictures; a damaged stream;
 *   demux     an animated WebP of two frames: its canvas, frame count and each frame's pixels.
 * tools/build_picture_libs.sh builds it with each configuration's compiler and flags against the
 * prefix just built, and runs it (the Windows build under Wine when Wine is there).
 *   usage: check_picture_libs [--simd]
 * Prints one line per fault and exits 1 if there was any. */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <zlib.h>

/* Part of libjpeg-turbo's SIMD dispatch; its portable build defines it to return 0. */
extern int jsimd_can_idct_islow(void);

/* Raised only by CHECK. main turns any count above zero into exit status 1. */
static int failures;

/* Reports and carries on, so code after a CHECK still runs when the condition was false. The
   message arguments are evaluated only on failure. The do/while wrapper makes it a single
   statement, which the unbraced if/else in check_jpeg relies on. */
#define CHECK(cond, ...)                                                        \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "check_picture_libs: FAIL (line %d): ", __LINE__);  \
            fprintf(stderr, __VA_ARGS__);                                       \
            fputc('\n', stderr);                                                \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

/* A smooth test picture, so that lossy codecs stay within a few levels of it. */
static unsigned char sample(int x, int y, int channel, int width, int height)
{
    /* Each colour channel runs from 0 to 255 across the picture: with a width of 64, column 63
       gives 63 * 255 / 63 = 255. Width and height must be at least 2, or the division is by zero. */
    switch (channel) {
    case 0: return (unsigned char)(x * 255 / (width - 1));
    case 1: return (unsigned char)(y * 255 / (height - 1));
    case 2: return (unsigned char)((x + y) * 255 / (width + height - 2));
    /* Stays between 192 and 255. Fully transparent pixels would be a problem, since a lossless
       WebP encoder may change the colour beneath them. */
    default: return (unsigned char)(255 - (x + 2 * y) % 64); /* alpha, never 0 */
    }
}

/* Rows are packed without padding, so the stride is width * channels bytes. The caller frees the
   result. */
static unsigned char *make_picture(int width, int height, int channels)
{
    unsigned char *pixels = malloc((size_t)width * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[((size_t)y * width + x) * channels + c] = sample(x, y, c, width, height);
    return pixels;
}

/* Largest difference, over the first `channels` channels, between `got` (got_w x got_h,
 * `pixel_size` bytes a pixel) and the source picture averaged over factor x factor blocks
 * starting at (x0, y0). */
static int max_difference(const unsigned char *got, int got_w, int got_h, int pixel_size, int channels,
                          int stride, int x0, int y0, int factor, int width, int height)
{
    int worst = 0;
    for (int y = 0; y < got_h; ++y)
        for (int x = 0; x < got_w; ++x)
            for (int c = 0; c < channels; ++c) {
                /* The average of the source block that one output pixel stands for. With factor 8
                   and x0 = 0, output column 2 covers source columns 16 to 23. */
                int sum = 0, count = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx) {
                        int sx = x0 + x * factor + dx, sy = y0 + y * factor + dy;
                        /* A block that sticks out over the right or bottom edge is averaged over
                           the pixels it really has. */
                        if (sx < width && sy < height) {
                            sum += sample(sx, sy, c, width, height);
                            ++count;
                        }
                    }
                /* Rounds to nearest: four samples with the sum 10 give (10 + 2) / 4 = 3. Every
                   block must start inside the picture, or count is 0 and this divides by zero. */
                int want = (sum + count / 2) / count;
                int diff = abs(got[(size_t)y * stride + (size_t)x * pixel_size + c] - want);
                if (diff > worst) worst = diff;
            }
    return worst;
}

/* ---- libjpeg ------------------------------------------------------------------------------ */

struct jpeg_fault {
    /* Must stay the first member: libjpeg knows only this part, and jpeg_fault_exit casts the
       pointer to it back to the whole structure. */
    struct jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

/* Replaces libjpeg's default handler, which would end the program. libjpeg requires that this
   function does not return, so it formats the message while cinfo is still intact and then jumps
   to the setjmp of the decode that failed. */
static void jpeg_fault_exit(j_common_ptr cinfo)
{
    struct jpeg_fault *fault = (struct jpeg_fault *)cinfo->err;
    (*cinfo->err->format_message)(cinfo, fault->message);
    longjmp(fault->jump, 1);
}

/* Negative levels are warnings about damaged data, the others are trace messages. Since this
   replaces the default handler that keeps the count, it has to raise num_warnings itself, and
   decode_jpeg_faulty reads it from there. */
static void jpeg_quiet(j_common_ptr cinfo, int level)
{
    if (level < 0) ++cinfo->err->num_warnings;
}

/* Both sides are multiples of 16, so halves and eighths come out even (32x24 and 8x6) and no block
   is cut at an edge. */
enum { JW = 64, JH = 48 };

/* Returns a buffer allocated by libjpeg's memory destination, which the caller releases with
   free(). It keeps the standard error manager, so a fault while encoding ends the whole program
   with libjpeg's own message. */
static unsigned char *encode_jpeg(unsigned long *size)
{
    unsigned char *rgb = make_picture(JW, JH, 3);
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr err;
    unsigned char *out = NULL;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    /* Because out is NULL, the library allocates the buffer and enlarges it as needed. */
    jpeg_mem_dest(&c, &out, size);
    c.image_width = JW;
    c.image_height = JH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    /* jpeg_write_scanlines advances next_scanline, which therefore serves as both loop counter and
       row index. */
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = rgb + (size_t)c.next_scanline * JW * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    /* Writes the remaining data and stores the final address and size in out and *size, so neither
       may be used before this call. */
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(rgb);
    return out;
}

/* The crop and skip values count pixels and rows of the scaled output, not of the source.
   check_jpeg_case multiplies them by scale_denom when it compares. */
struct jpeg_case {
    const char *name;
    unsigned scale_denom; /* scale_num is 1 */
    int crop_x, crop_w;   /* crop_w 0: no crop */
    int skip;             /* rows skipped before reading */
    int tolerance;
};

static void check_jpeg_case(const unsigned char *data, unsigned long size, const struct jpeg_case *t)
{
    struct jpeg_decompress_struct d;
    struct jpeg_fault fault;
    /* Assigned after setjmp and read after a longjmp: without volatile its value would be
       indeterminate there, and free() could get a wrong pointer. */
    unsigned char *volatile pixels = NULL;
    /* jpeg_std_error fills in the whole manager, so the two handlers are replaced after it, and
       err must be set before the decompressor is created. */
    d.err = jpeg_std_error(&fault.mgr);
    fault.mgr.error_exit = jpeg_fault_exit;
    fault.mgr.emit_message = jpeg_quiet;
    jpeg_create_decompress(&d);
    if (setjmp(fault.jump)) {
        CHECK(0, "jpeg %s: libjpeg error: %s", t->name, fault.message);
        jpeg_destroy_decompress(&d);
        free(pixels);
        return;
    }
    jpeg_mem_src(&d, data, size);
    CHECK(jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK, "jpeg %s: header", t->name);
    /* Output settings count only between jpeg_read_header, which sets the defaults, and
       jpeg_start_decompress, which fixes the output size. */
    d.out_color_space = JCS_RGB;
    d.scale_num = 1;
    d.scale_denom = t->scale_denom;
    jpeg_start_decompress(&d);
    /* libjpeg rounds scaled sizes up: 64 at 1/8 gives (64 + 7) / 8 = 8, and 48 gives 55 / 8 = 6. */
    unsigned want_w = (JW + t->scale_denom - 1) / t->scale_denom;
    unsigned want_h = (JH + t->scale_denom - 1) / t->scale_denom;
    CHECK(d.output_width == want_w && d.output_height == want_h, "jpeg %s: output %ux%u, expected %ux%u",
          t->name, d.output_width, d.output_height, want_w, want_h);
    JDIMENSION x0 = 0, w = d.output_width;
    if (t->crop_w > 0) {
        x0 = (JDIMENSION)t->crop_x;
        w = (JDIMENSION)t->crop_w;
        /* Allowed only after jpeg_start_decompress and before the first row is read. Both x0 and w
           are changed: with iMCUs 16 pixels wide a start at 20 moves back to 16, and w has to grow
           by those 4 columns to still reach column 39. */
        jpeg_crop_scanline(&d, &x0, &w);
        /* The crop widens to whole iMCUs: it must still hold the columns asked for. */
        CHECK(x0 <= (JDIMENSION)t->crop_x && x0 + w >= (JDIMENSION)(t->crop_x + t->crop_w) &&
                  d.output_width == w, "jpeg %s: crop gave x %u width %u (output %u)", t->name, x0, w,
              d.output_width);
    }
    if (t->skip > 0) {
        JDIMENSION skipped = jpeg_skip_scanlines(&d, (JDIMENSION)t->skip);
        CHECK(skipped == (JDIMENSION)t->skip && d.output_scanline == (JDIMENSION)t->skip,
              "jpeg %s: skipped %u rows, at row %u", t->name, skipped, d.output_scanline);
    }
    /* Only the rows after the skip are stored: a skip of 17 in 48 rows leaves 31. The buffer is
       sized with output_width as it is after cropping. */
    unsigned rows = d.output_height - d.output_scanline;
    pixels = malloc((size_t)rows * d.output_width * 3);
    while (d.output_scanline < d.output_height) {
        /* output_scanline counts from the top of the picture, so the skip is subtracted to put the
           first row read at the start of the buffer. */
        JSAMPROW row = pixels + (size_t)(d.output_scanline - t->skip) * d.output_width * 3;
        CHECK(jpeg_read_scanlines(&d, &row, 1) == 1, "jpeg %s: read_scanlines", t->name);
    }
    /* The origin is given in source pixels. In the half-size case a skip of 7 output rows starts
       the comparison at source row 14, and x0 is the column that the crop really began at, not the
       one asked for. */
    int worst = max_difference(pixels, (int)d.output_width, (int)rows, 3, 3, (int)d.output_width * 3,
                               (int)x0 * (int)t->scale_denom, t->skip * (int)t->scale_denom,
                               (int)t->scale_denom, JW, JH);
    CHECK(worst <= t->tolerance, "jpeg %s: pixels differ by up to %d (tolerance %d)", t->name, worst,
          t->tolerance);
    /* libjpeg raises an error here if rows are still unread, so the loop above has to run to the
       end first. */
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    free(pixels);
}

/* Runs jpeg_read_header and a full decode on `data`; returns 1 when the error exit fired and
 * leaves its message in `message`, 0 otherwise; counts warnings into `*warnings`. */
static int decode_jpeg_faulty(const unsigned char *data, unsigned long size, char *message, long *warnings)
{
    struct jpeg_decompress_struct d;
    struct jpeg_fault fault;
    unsigned char *volatile row_buffer = NULL;
    d.err = jpeg_std_error(&fault.mgr);
    fault.mgr.error_exit = jpeg_fault_exit;
    fault.mgr.emit_message = jpeg_quiet;
    jpeg_create_decompress(&d);
    if (setjmp(fault.jump)) {
        /* Both buffers hold JMSG_LENGTH_MAX bytes, so the message fits, and the caller must pass
           one of that size. */
        strcpy(message, fault.message);
        jpeg_destroy_decompress(&d);
        free(row_buffer);
        /* *warnings is not written on this path, so the caller sees the value it put there. */
        return 1;
    }
    jpeg_mem_src(&d, data, size);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    row_buffer = malloc((size_t)d.output_width * d.output_components);
    /* Ends on a truncated file too: when the data runs out, libjpeg's memory source supplies an
       end marker with a warning, and the missing part of the picture is filled in. */
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = row_buffer;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    *warnings = d.err->num_warnings;
    jpeg_destroy_decompress(&d);
    free(row_buffer);
    return 0;
}

static void check_jpeg(int want_simd)
{
    /* The crop and skip numbers (20, 17, 5, 7) are not multiples of 8, so the decoder has to start
       in the middle of a block. */
    static const struct jpeg_case cases[] = {
        {"full", 1, 0, 0, 0, 6},
        {"half", 2, 0, 0, 0, 6},
        {"eighth", 8, 0, 0, 0, 6},
        {"crop+skip", 1, 20, 20, 17, 6},
        {"half crop+skip", 2, 5, 9, 7, 6},
    };
    unsigned long size = 0;
    unsigned char *data = encode_jpeg(&size);
    CHECK(size > 200, "jpeg: encoder wrote %lu bytes", size);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) check_jpeg_case(data, size, &cases[i]);

    char message[JMSG_LENGTH_MAX] = "";
    long warnings = 0;
    /* The first bytes are not the JPEG start marker, so jpeg_read_header must raise the error
       before any picture data is looked at. */
    static const unsigned char not_jpeg[] = "GIF89a, not a JPEG at all";
    CHECK(decode_jpeg_faulty(not_jpeg, sizeof not_jpeg, message, &warnings) == 1 &&
              strstr(message, "Not a JPEG file") != NULL,
          "jpeg: a non-JPEG did not take the error exit (message \"%s\")", message);
    warnings = 0;
    /* The cut has to fall behind the headers. Without them there would be no picture to start and
       the error exit would be taken, but this check wants a complete decode with warnings. */
    int failed = decode_jpeg_faulty(data, size * 2 / 3, message, &warnings);
    CHECK(!failed && warnings > 0, "jpeg: a truncated file gave %s and %ld warnings",
          failed ? message : "no error", warnings);
    free(data);

    /* Checked in both directions: leaving out --simd for a build that has the SIMD code is
       reported as well. */
    if (want_simd) CHECK(jsimd_can_idct_islow() == 1, "jpeg: libjpeg-turbo was built without its SIMD code");
    else CHECK(jsimd_can_idct_islow() == 0, "jpeg: SIMD code found in a build that should have none");
}

/* ---- libpng ------------------------------------------------------------------------------- */

enum { PW = 17, PH = 9 };

/* One growing block of memory that serves as a file: size bytes of data are valid, capacity bytes
   are allocated, and read_at is the position of the next read. A zeroed structure is a valid empty
   file. */
struct buffer {
    unsigned char *data;
    size_t size, capacity, read_at;
};

/* libpng's write callback. For a new buffer data is NULL and realloc acts as malloc. */
static void buffer_write(png_structp png, png_bytep bytes, size_t length)
{
    struct buffer *b = png_get_io_ptr(png);
    if (b->size + length > b->capacity) {
        /* Takes twice what is needed now, so that many small writes cause few reallocations: a
           first write of 8 bytes reserves 16. */
        b->capacity = (b->size + length) * 2;
        b->data = realloc(b->data, b->capacity);
    }
    memcpy(b->data + b->size, bytes, length);
    b->size += length;
}

/* Has nothing to do for memory but must exist: given NULL, libpng would use its own flush
   function, which treats the I/O pointer as a FILE*. */
static void buffer_flush(png_structp png) { (void)png; }

static void buffer_read(png_structp png, png_bytep bytes, size_t length)
{
    struct buffer *b = png_get_io_ptr(png);
    /* png_error does not return. It jumps out through png_fault, so the copy below never runs past
       the data. */
    if (b->read_at + length > b->size) png_error(png, "read past the end");
    memcpy(bytes, b->data + b->read_at, length);
    b->read_at += length;
}

/* Holds the latest libpng error. It is static, so it outlives the jump out of the library, but an
   old text stays until it is overwritten or cleared, as check_png does before the damaged file. */
static char png_message[200];

static void png_quiet(png_structp png, png_const_charp message) { (void)png; (void)message; }

/* libpng's error callback must not return either. png_longjmp goes to the setjmp made on
   png_jmpbuf of the same png structure, so each user sets that up before any call that can fail. */
static void png_fault(png_structp png, png_const_charp message)
{
    snprintf(png_message, sizeof png_message, "%s", message);
    png_longjmp(png, 1);
}

/* Returns the finished file by value, and the caller frees its data. The same pixels are written
   whether interlaced or not, so both kinds are compared with one picture. */
static struct buffer encode_png(int interlace)
{
    struct buffer out = {0};
    unsigned char *rgba = make_picture(PW, PH, 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, png_fault, png_quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        CHECK(0, "png: writing failed: %s", png_message);
        png_destroy_write_struct(&png, &info);
        free(rgba);
        return out;
    }
    png_set_write_fn(png, &out, buffer_write, buffer_flush);
    png_set_IHDR(png, info, PW, PH, 8, PNG_COLOR_TYPE_RGB_ALPHA, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    /* png_write_image makes the seven passes of an interlaced file itself and goes over the rows
       repeatedly, so it needs pointers to all of them at once. */
    png_bytep rows[PH];
    for (int y = 0; y < PH; ++y) rows[y] = rgba + (size_t)y * PW * 4;
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(rgba);
    return out;
}

/* PNG is lossless, so the comparison is exact and has no tolerance. */
static int png_rows_match(const unsigned char *pixels, const char *what)
{
    unsigned char *want = make_picture(PW, PH, 4);
    int same = memcmp(pixels, want, (size_t)PW * PH * 4) == 0;
    CHECK(same, "png %s: pixels differ from what was written", what);
    free(want);
    return same;
}

static void read_png_rows(struct buffer *file, const char *what)
{
    /* Starts zeroed. Alpha is never 0 in the test picture, so a pixel that libpng did not write
       cannot pass as correct. */
    unsigned char *volatile pixels = calloc((size_t)PW * PH, 4);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, png_fault, png_quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        CHECK(0, "png %s: row reading failed: %s", what, png_message);
        png_destroy_read_struct(&png, &info, NULL);
        free(pixels);
        return;
    }
    /* Rewinds, so the result does not depend on an earlier reader of the same buffer. */
    file->read_at = 0;
    png_set_read_fn(png, file, buffer_read);
    png_read_info(png, info);
    CHECK(png_get_image_width(png, info) == PW && png_get_image_height(png, info) == PH &&
              png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB_ALPHA,
          "png %s: header says %ux%u type %d", what, png_get_image_width(png, info),
          png_get_image_height(png, info), png_get_color_type(png, info));
    /* Gives 1 pass for a plain file and 7 for an interlaced one. It must come before
       png_read_update_info, which fixes the row layout. */
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    /* Every pass visits every row with the same buffer: libpng adds the pixels of that pass and
       keeps those of earlier ones, so the rows must not be cleared in between. */
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < PH; ++y) png_read_row(png, pixels + (size_t)y * PW * 4, NULL);
    png_read_end(png, NULL);
    png_destroy_read_struct(&png, &info, NULL);
    png_rows_match(pixels, what);
    free(pixels);
}

/* What the three callbacks below share with the caller. The caller owns pixels; rows_seen counts
   calls that brought data, so an interlaced picture reaches more than its 9 rows. */
struct progressive {
    unsigned char *pixels;
    int rows_seen, ended;
};

/* libpng calls this once the header is complete and before any row. Interlacing has to be set up
   here, as there is no later moment for it before the pixels arrive. */
static void progressive_info(png_structp png, png_infop info)
{
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

static void progressive_row(png_structp png, png_bytep row, png_uint_32 y, int pass)
{
    struct progressive *p = png_get_progressive_ptr(png);
    (void)pass;
    /* For an interlaced picture libpng passes NULL when a pass brings nothing new for the row,
       which then keeps what it has. */
    if (row == NULL || y >= PH) return;
    /* Merges only the pixels of this pass into the stored row. A plain copy would overwrite those
       of earlier passes. */
    png_progressive_combine_row(png, p->pixels + (size_t)y * PW * 4, row);
    ++p->rows_seen;
}

/* Called when the end chunk has been read, which is the only proof that the file was complete. */
static void progressive_end(png_structp png, png_infop info)
{
    struct progressive *p = png_get_progressive_ptr(png);
    (void)info;
    p->ended = 1;
}

/* Feeds `file` to libpng's progressive reader `piece` bytes at a time; returns 1 when libpng
 * stopped with an error. */
static int read_png_progressive(const struct buffer *file, size_t piece, struct progressive *p)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, png_fault, png_quiet);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        return 1;
    }
    png_set_progressive_read_fn(png, p, progressive_info, progressive_row, progressive_end);
    for (size_t at = 0; at < file->size; at += piece) {
        /* The last piece may be shorter: 73 bytes in pieces of 5 end with 3 bytes at offset 70. */
        size_t n = file->size - at < piece ? file->size - at : piece;
        png_process_data(png, info, file->data + at, n);
    }
    png_destroy_read_struct(&png, &info, NULL);
    /* Means only that no error was raised. A file that stops early also gets here, so callers have
       to look at p->ended too. */
    return 0;
}

static void check_png(void)
{
    /* Shows whether the headers used for compiling belong to the library that was linked. */
    CHECK(png_access_version_number() == PNG_LIBPNG_VER, "png: library %u, header %u",
          (unsigned)png_access_version_number(), (unsigned)PNG_LIBPNG_VER);
    CHECK(strcmp(zlibVersion(), ZLIB_VERSION) == 0, "zlib: library %s, header %s", zlibVersion(), ZLIB_VERSION);

    static const struct {
        const char *name;
        int interlace;
    } kinds[] = {{"plain", PNG_INTERLACE_NONE}, {"interlaced", PNG_INTERLACE_ADAM7}};
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        struct buffer file = encode_png(kinds[k].interlace);
        CHECK(file.size > 60, "png %s: encoder wrote %zu bytes", kinds[k].name, file.size);
        read_png_rows(&file, kinds[k].name);

        struct progressive p = {calloc((size_t)PW * PH, 4), 0, 0};
        /* Five bytes are fewer than the 8-byte signature or a chunk's length and type, so libpng
           has to keep incomplete parts from one call to the next. */
        int failed = read_png_progressive(&file, 5, &p);
        CHECK(!failed && p.ended, "png %s progressive: %s", kinds[k].name,
              failed ? "libpng error" : "the end callback never came");
        CHECK(p.rows_seen >= PH, "png %s progressive: %d rows", kinds[k].name, p.rows_seen);
        png_rows_match(p.pixels, kinds[k].name);

        /* A flipped byte inside the picture data: the CRC check must take the error path. */
        struct buffer damaged = {malloc(file.size), file.size, file.size, 0};
        memcpy(damaged.data, file.data, file.size);
        size_t idat = 0;
        /* Begins behind the 8-byte signature, and the limit keeps the four compared bytes inside
           the buffer. The index found is that of the chunk's type, so its data starts at idat + 4. */
        for (size_t i = 8; i + 4 <= damaged.size; ++i)
            if (memcmp(damaged.data + i, "IDAT", 4) == 0) { idat = i; break; }
        CHECK(idat > 0, "png %s: no IDAT chunk written", kinds[k].name);
        /* The third byte of the chunk's data. XOR with a nonzero value is certain to change it,
           and the chunk's CRC covers it. */
        damaged.data[idat + 6] ^= 0x5a;
        /* Clears what the first run left behind. ended and the message matter most, since old
           values could decide the check below; rows_seen is not looked at again. */
        memset(p.pixels, 0, (size_t)PW * PH * 4);
        p.ended = 0;
        png_message[0] = 0;
        CHECK(read_png_progressive(&damaged, 64, &p) == 1 && !p.ended && strstr(png_message, "CRC") != NULL,
              "png %s: a damaged IDAT did not raise a CRC error (message \"%s\")", kinds[k].name, png_message);
        free(damaged.data);
        free(p.pixels);
        free(file.data);
    }
}

/* ---- libwebp ------------------------------------------------------------------------------ */

enum { WW = 40, WH = 30 };

/* lossless chooses the encoder and also whether alpha is compared. A scaled size must divide the
   width and the height by the same whole number, because the check derives one factor from the
   width. */
struct webp_case {
    const char *name;
    int lossless, scaled_w, scaled_h; /* scaled_w 0: full size */
    int tolerance;
};

/* Returns the size of the file, 0 if encoding failed. The memory comes from libwebp and is
   released with WebPFree. */
static size_t encode_webp(int lossless, uint8_t **out, int variant)
{
    unsigned char *rgba = make_picture(WW, WH, 4);
    if (variant) /* a second, different picture: the colours turned around */
        for (size_t i = 0; i < (size_t)WW * WH * 4; i += 4) {
            unsigned char r = rgba[i];
            rgba[i] = rgba[i + 2];
            rgba[i + 2] = r;
        }
    size_t size = lossless ? WebPEncodeLosslessRGBA(rgba, WW, WH, WW * 4, out)
                           : WebPEncodeRGBA(rgba, WW, WH, WW * 4, 92.0f, out);
    free(rgba);
    return size;
}

static void check_webp_case(const struct webp_case *t)
{
    uint8_t *file = NULL;
    size_t size = encode_webp(t->lossless, &file, 0);
    CHECK(size > 20, "webp %s: encoder wrote %zu bytes", t->name, size);

    WebPDecoderConfig config;
    /* Fills in the defaults and fails if header and library do not match, so the scaling and
       output settings have to follow it. */
    CHECK(WebPInitDecoderConfig(&config), "webp %s: decoder config", t->name);
    int out_w = t->scaled_w ? t->scaled_w : WW, out_h = t->scaled_h ? t->scaled_h : WH;
    if (t->scaled_w) {
        config.options.use_scaling = 1;
        config.options.scaled_width = out_w;
        config.options.scaled_height = out_h;
    }
    uint8_t *pixels = calloc((size_t)out_w * out_h, 4);
    config.output.colorspace = MODE_RGBA;
    /* The decoder writes straight into pixels and does not free it, so the picture can still be
       compared after WebPIDelete. */
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = out_w * 4;
    config.output.u.RGBA.size = (size_t)out_w * out_h * 4;

    /* Starts without data. The decoder goes on using config and the pixel buffer, so both must
       last until WebPIDelete. */
    WebPIDecoder *idec = WebPIDecode(NULL, 0, &config);
    CHECK(idec != NULL, "webp %s: WebPIDecode", t->name);
    /* Starting with this value makes the check after the loop fail if no decoder was created. */
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    int suspended = 0;
    /* The first 11 bytes do not even fill the 12-byte RIFF header, so a working decoder must ask
       for more at least once. */
    for (size_t at = 0; idec && at < size; at += 11) {
        status = WebPIAppend(idec, file + at, size - at < 11 ? size - at : 11);
        /* Anything else is final, either the finished picture or an error, and the check below
           tells them apart. */
        if (status == VP8_STATUS_SUSPENDED) ++suspended;
        else break;
    }
    CHECK(status == VP8_STATUS_OK, "webp %s: incremental decode ended with status %d", t->name, (int)status);
    CHECK(suspended > 0, "webp %s: the decoder never waited for more data", t->name);
    WebPIDelete(idec);

    /* 40 / 20 = 2 for the half-size cases and 1 at full size. max_difference then averages blocks
       of that size as the expected picture. */
    int factor = WW / out_w;
    int channels = t->lossless ? 4 : 3; /* the lossy encoder keeps alpha losslessly but RGB only near */
    int worst = max_difference(pixels, out_w, out_h, 4, channels, out_w * 4, 0, 0, factor, WW, WH);
    CHECK(worst <= t->tolerance, "webp %s: pixels differ by up to %d (tolerance %d)", t->name, worst,
          t->tolerance);
    free(pixels);
    WebPFree(file);
}

/* WebP containers store numbers with the lowest byte first: 39 becomes 27 00 00 in hexadecimal. */
static void put24(uint8_t *p, unsigned v) { p[0] = v & 255; p[1] = (v >> 8) & 255; p[2] = (v >> 16) & 255; }
static void put32(uint8_t *p, unsigned v) { put24(p, v); p[3] = (v >> 24) & 255; }

/* An animated WebP of two frames (two lossless pictures) in a container built here, then read
 * back through the demuxer as the plugin takes the first frame of an animation. */
static void check_webp_animation(void)
{
    uint8_t *frames[2];
    size_t sizes[2];
    for (int i = 0; i < 2; ++i) {
        /* The index doubles as the variant, so the second frame has red and blue exchanged and
           mixed-up frames would be noticed. */
        sizes[i] = encode_webp(1, &frames[i], i);
        /* Byte 12 is where the first chunk follows the RIFF header. It must be the picture itself,
           since everything from there on is copied into the animation as one VP8L chunk. */
        CHECK(sizes[i] > 20 && memcmp(frames[i] + 12, "VP8L", 4) == 0, "webp animation: frame %d is no VP8L file", i);
    }
    /* The RIFF header takes 12 bytes, the VP8X chunk 8 + 10 and the ANIM chunk 8 + 6. Each frame
       adds an 8-byte chunk header, 16 bytes of frame fields and its picture without the 12-byte
       RIFF header. */
    size_t total = 12 + 18 + 14;
    for (int i = 0; i < 2; ++i) total += 8 + 16 + (sizes[i] - 12);
    uint8_t *file = calloc(1, total), *p = file;
    /* The size stored in a RIFF header leaves out the first 8 bytes, the tag and the size itself. */
    memcpy(p, "RIFF", 4); put32(p + 4, (unsigned)(total - 8)); memcpy(p + 8, "WEBP", 4); p += 12;
    /* The flags announce an animation (0x02) and alpha (0x10). The canvas is stored minus one, as
       39 and 29, and calloc has already zeroed the reserved bytes between. */
    memcpy(p, "VP8X", 4); put32(p + 4, 10); p[8] = 0x02 | 0x10; put24(p + 12, WW - 1); put24(p + 15, WH - 1); p += 18;
    memcpy(p, "ANIM", 4); put32(p + 4, 6); put32(p + 8, 0xff000000u); p[12] = 0; p[13] = 0; p += 14;
    for (int i = 0; i < 2; ++i) {
        size_t body = sizes[i] - 12; /* the VP8L chunk, header included */
        memcpy(p, "ANMF", 4); put32(p + 4, (unsigned)(16 + body));
        /* Position 0, 0 and the full canvas size, again stored minus one. The 100 that follows is
           the duration in milliseconds, which the check on it.duration expects. */
        put24(p + 8, 0); put24(p + 11, 0); put24(p + 14, WW - 1); put24(p + 17, WH - 1);
        put24(p + 20, 100); p[23] = 0;
        memcpy(p + 24, frames[i] + 12, body);
        p += 24 + body;
    }

    /* The demuxer refers to this memory without copying it, so file may be freed only after
       WebPDemuxDelete. */
    WebPData data = {file, total};
    WebPDemuxer *demux = WebPDemux(&data);
    CHECK(demux != NULL, "webp animation: the demuxer refused the file");
    if (demux) {
        CHECK(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) == 2 && WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH) == WW &&
                  WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT) == WH &&
                  (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG),
              "webp animation: %u frames on a %ux%u canvas", WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT),
              WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
        for (int i = 0; i < 2; ++i) {
            WebPIterator it;
            /* Frame numbers start at 1, since 0 asks the demuxer for the last frame. */
            if (!WebPDemuxGetFrame(demux, i + 1, &it)) {
                CHECK(0, "webp animation: no frame %d", i + 1);
                continue;
            }
            int w = 0, h = 0;
            uint8_t *got = WebPDecodeRGBA(it.fragment.bytes, it.fragment.size, &w, &h);
            uint8_t *want = NULL;
            int ww = 0, wh = 0;
            /* The expected pixels come from decoding the encoder's own file, so a difference
               points to the container or the demuxer and not to the codec. */
            want = WebPDecodeRGBA(frames[i], sizes[i], &ww, &wh);
            /* The pointers and sizes are tested first, so memcmp runs only on two buffers of the
               full length. */
            CHECK(got && want && w == WW && h == WH && ww == WW && wh == WH && it.duration == 100 &&
                      memcmp(got, want, (size_t)WW * WH * 4) == 0,
                  "webp animation: frame %d is not the picture put there", i + 1);
            WebPFree(got);
            WebPFree(want);
            WebPDemuxReleaseIterator(&it);
        }
        WebPDemuxDelete(demux);
    }
    free(file);
    for (int i = 0; i < 2; ++i) WebPFree(frames[i]);
}

static void check_webp(void)
{
    /* Full-size lossless must match exactly. Scaling is allowed a difference of 2 for rounding,
       lossy coding one of 12. */
    static const struct webp_case cases[] = {
        {"lossless", 1, 0, 0, 0},
        {"lossless half", 1, WW / 2, WH / 2, 2},
        {"lossy", 0, 0, 0, 12},
        {"lossy half", 0, WW / 2, WH / 2, 12},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) check_webp_case(&cases[i]);

    /* A lossy stream whose frame lacks its start code. */
    uint8_t *file = NULL;
    size_t size = encode_webp(0, &file, 0);
    size_t vp8 = 0;
    /* The blank in "VP8 " keeps VP8L and VP8X chunks from matching. The limit of 14 bytes keeps
       the start code at vp8 + 11 inside the file. */
    for (size_t i = 12; i + 14 <= size; ++i)
        if (memcmp(file + i, "VP8 ", 4) == 0) { vp8 = i; break; }
    /* The chunk header takes 8 bytes and the frame tag 3, which puts the first byte of the start
       code at offset 11. */
    CHECK(vp8 > 0 && file[vp8 + 11] == 0x9d, "webp: no VP8 frame with its start code in the lossy file");
    file[vp8 + 11] = 0;
    uint8_t out[WW * WH * 4];
    WebPIDecoder *idec = WebPINewRGB(MODE_RGBA, out, sizeof out, WW * 4);
    VP8StatusCode status = WebPIAppend(idec, file, size);
    /* The whole file was given in one call, so a decoder that still waits for more has missed the
       damage just as much as one that reports success. */
    CHECK(status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED,
          "webp: a damaged stream decoded with status %d", (int)status);
    WebPIDelete(idec);
    WebPFree(file);

    check_webp_animation();
}

int main(int argc, char **argv)
{
    /* Only the first argument is looked at, and anything but --simd is treated as a run without
       it. */
    int want_simd = argc > 1 && strcmp(argv[1], "--simd") == 0;
    check_jpeg(want_simd);
    check_png();
    check_webp();
    if (failures) {
        fprintf(stderr, "check_picture_libs: %d fault(s)\n", failures);
        return 1;
    }
    /* Reached only without faults. libwebp packs its version into one number, with the major part
       above bit 16 and one byte each for the other two, hence the shifts. */
    printf("check_picture_libs: libjpeg-turbo %d%s, libpng %s, zlib %s, libwebp %d.%d.%d, demux %d.%d.%d: OK\n",
           LIBJPEG_TURBO_VERSION_NUMBER, want_simd ? " (SIMD)" : "", png_get_libpng_ver(NULL), zlibVersion(),
           WebPGetDecoderVersion() >> 16, (WebPGetDecoderVersion() >> 8) & 255, WebPGetDecoderVersion() & 255,
           WebPGetDemuxVersion() >> 16, (WebPGetDemuxVersion() >> 8) & 255, WebPGetDemuxVersion() & 255);
    return 0;
}
