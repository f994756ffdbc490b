// Banded JPEG encoding. A restart marker resets the entropy coder (the DC predictions, the bit
// buffer) at a byte boundary, so what follows it depends on nothing before it: with a marker at
// every row of blocks, the rows of the lower band encode alike whether they follow the upper band
// in one file or open a file of their own, and only the markers' numbers (0-7, cycling) differ.
// With the chroma halved both ways a row of blocks is 16 pixel rows; a band starting on such a
// row also downsamples exactly as the whole picture does. The bands wait in a queue that the
// calling thread and one helper thread empty together, so a helper slow to get a processor costs
// nothing but its share of the bands.
#include "jpeg-bands.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

// One thread's encoder: the library's state, an error exit that returns to encodeRows instead of
// ending the process, and the file being written.
struct BandEncoder {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf failed{};
    JpegBuffer* file = nullptr;
    std::vector<JSAMPROW> rows;
    bool made = false;
};

// The picture being encoded and its bands; the helper takes bands under the lock.
struct BandQueue {
    std::mutex lock;
    std::condition_variable work;      // the helper waits here for a band to take
    std::condition_variable finished;  // the caller waits here for the helper's last band
    const unsigned char* pixels = nullptr;
    int width = 0, height = 0, stride = 0, quality = 0;
    int count = 0;  // bands of this picture
    int next = 0;   // the first band nobody has taken
    int done = 0;   // bands finished, well or not
    bool failed = false;
    std::vector<JpegBuffer> files;  // one per band, memory kept across pictures
    BandEncoder helperEncoder;
};

static BandEncoder CallerEncoder;  // encodeJpegBands, on the calling thread
static BandQueue* Queue;           // made with the helper thread, which outlives every caller
static bool HelperTried;           // encodeJpegBands: the helper was started, or could not be

static constexpr int BlockRows = 16;                // pixel rows in a row of blocks at 4:2:0
static constexpr int BandRows = 7 * BlockRows;      // about 7 bands for a 720-row capture; each costs a header
static constexpr size_t FirstCapacity = 64 * 1024;  // a band of a typical capture fits
static constexpr J_COLOR_SPACE PixelSpace = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;

static BandEncoder& encoderOf(j_common_ptr info) { return *static_cast<BandEncoder*>(info->client_data); }

[[noreturn]] static void leaveBand(j_common_ptr info) { std::longjmp(encoderOf(info).failed, 1); }

static void stayQuiet(j_common_ptr) {}

static bool reserve(JpegBuffer& b, size_t size)
{
    if (b.capacity >= size)
        return true;
    std::unique_ptr<unsigned char[]> bigger(new (std::nothrow) unsigned char[size]);
    if (!bigger)
        return false;
    if (b.size)
        std::memcpy(bigger.get(), b.bytes.get(), b.size);
    b.bytes = std::move(bigger);
    b.capacity = size;
    return true;
}

static void startFile(j_compress_ptr info)
{
    JpegBuffer& file = *encoderOf(reinterpret_cast<j_common_ptr>(info)).file;
    file.size = 0;
    if (!reserve(file, std::max(file.capacity, FirstCapacity)))
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    info->dest->next_output_byte = file.bytes.get();
    info->dest->free_in_buffer = file.capacity;
}

// Called when the whole buffer is full: it doubles, keeping what was written.
static boolean growFile(j_compress_ptr info)
{
    JpegBuffer& file = *encoderOf(reinterpret_cast<j_common_ptr>(info)).file;
    file.size = file.capacity;
    if (!reserve(file, 2 * file.capacity))
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    info->dest->next_output_byte = file.bytes.get() + file.size;
    info->dest->free_in_buffer = file.capacity - file.size;
    return TRUE;
}

static void endFile(j_compress_ptr info)
{
    JpegBuffer& file = *encoderOf(reinterpret_cast<j_common_ptr>(info)).file;
    file.size = file.capacity - info->dest->free_in_buffer;
}

// Called once the error exit can return: making the encoder allocates, and may fail too. The
// library keeps the error handler and the client data across the making.
static void makeEncoder(BandEncoder& e)
{
    if (e.made)
        return;
    e.info.err = jpeg_std_error(&e.errors);
    e.errors.error_exit = leaveBand;
    e.errors.output_message = stayQuiet;
    e.info.client_data = &e;
    jpeg_create_compress(&e.info);
    e.destination.init_destination = startFile;
    e.destination.empty_output_buffer = growFile;
    e.destination.term_destination = endFile;
    e.info.dest = &e.destination;
    e.made = true;
}

// The settings of the encoder this replaced: 4:2:0 (the library's default for colour input), the
// fast integer transform below quality 96, and a restart marker at every row of blocks.
static void setUp(jpeg_compress_struct& info, int width, int rows, int quality)
{
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(rows);
    info.input_components = 4;
    info.in_color_space = PixelSpace;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    info.restart_in_rows = 1;
}

// Rows as a file of their own, into file. Nothing with a destructor lives in this frame: the
// library's errors leave it through longjmp.
static bool encodeRows(BandEncoder& e, const unsigned char* pixels, int width, int rows, int stride, int quality,
                       JpegBuffer& file)
{
    e.file = &file;
    e.rows.resize(size_t(rows));
    for (int y = 0; y < rows; y++)
        e.rows[size_t(y)] = const_cast<JSAMPROW>(pixels + size_t(y) * size_t(stride));
    if (setjmp(e.failed)) {
        jpeg_abort_compress(&e.info);  // does nothing to an encoder whose making failed
        return false;
    }
    makeEncoder(e);
    setUp(e.info, width, rows, quality);
    jpeg_start_compress(&e.info, TRUE);
    while (e.info.next_scanline < e.info.image_height)
        jpeg_write_scanlines(&e.info, e.rows.data() + e.info.next_scanline, e.info.image_height - e.info.next_scanline);
    jpeg_finish_compress(&e.info);
    return true;
}

// Where the frame header starts among the file's marker segments, and where the entropy-coded
// data begins after the start-of-scan segment. False for a file not laid out as the library
// writes it.
static bool findSegments(const JpegBuffer& f, size_t& frame, size_t& data)
{
    const unsigned char* b = f.bytes.get();
    frame = 0;
    for (size_t at = 2; at + 4 <= f.size && b[at] == 0xFF;) {
        unsigned char code = b[at + 1];
        size_t next = at + 2 + (size_t(b[at + 2]) << 8 | b[at + 3]);
        if (code == 0xC0)
            frame = at;
        if (code == 0xDA)
            return (data = next) + 2 <= f.size && frame != 0;
        at = next;
    }
    return false;
}

static bool append(JpegBuffer& out, const unsigned char* bytes, size_t size)
{
    if (!reserve(out, out.size + size))
        return false;
    std::memcpy(out.bytes.get() + out.size, bytes, size);
    out.size += size;
    return true;
}

// The first band's file up to its end marker, then for each other band the marker that opens its
// first row and its entropy data, every marker moved on by the rows of blocks above it; the end.
static bool joinBands(const std::vector<JpegBuffer>& files, int count, int height, JpegBuffer& out)
{
    size_t frame, data;
    if (!findSegments(files[0], frame, data))
        return false;
    out.size = 0;
    if (!append(out, files[0].bytes.get(), files[0].size - 2))
        return false;
    for (int band = 1; band < count; band++) {
        const JpegBuffer& f = files[size_t(band)];
        size_t unused, from;
        int shift = band * BandRows / BlockRows;
        const unsigned char opening[2] = {0xFF, static_cast<unsigned char>(0xD0 + (shift - 1) % 8)};
        if (!findSegments(f, unused, from) || !append(out, opening, 2) ||
            !append(out, f.bytes.get() + from, f.size - 2 - from))
            return false;
        // In entropy data 0xFF is followed by 0 (a stuffed byte) or a marker; 0xD0-0xD7 are restarts.
        unsigned char* b = out.bytes.get();
        for (size_t at = out.size - (f.size - 2 - from); at + 1 < out.size; at++)
            if (b[at] == 0xFF && b[at + 1] >= 0xD0 && b[at + 1] <= 0xD7)
                b[at + 1] = static_cast<unsigned char>(0xD0 + (b[at + 1] - 0xD0 + shift) % 8);
    }
    const unsigned char end[2] = {0xFF, 0xD9};
    if (!append(out, end, 2))
        return false;
    unsigned char* b = out.bytes.get();
    b[frame + 5] = static_cast<unsigned char>(height >> 8);  // the frame header's height
    b[frame + 6] = static_cast<unsigned char>(height);
    return true;
}

// Takes bands off the queue and encodes them until none is left; called with the lock held.
static void takeBands(BandQueue& q, BandEncoder& e, std::unique_lock<std::mutex>& hold)
{
    while (q.next < q.count) {
        int band = q.next++;
        int first = band * BandRows, rows = std::min(BandRows, q.height - first);
        hold.unlock();
        bool ok = encodeRows(e, q.pixels + size_t(first) * size_t(q.stride), q.width, rows, q.stride, q.quality,
                             q.files[size_t(band)]);
        hold.lock();
        q.failed = q.failed || !ok;
        if (++q.done == q.count)
            q.finished.notify_one();
    }
}

[[noreturn]] static void helperMain(BandQueue* q)
{
    std::unique_lock<std::mutex> hold(q->lock);
    for (;;) {
        q->work.wait(hold, [q] { return q->next < q->count; });
        takeBands(*q, q->helperEncoder, hold);
    }
}

// The queue and its helper, made on first use and never ended: the thread sleeps between
// pictures and goes with the process. Null when no thread can be had.
static BandQueue* bandQueue()
{
    if (HelperTried)
        return Queue;
    HelperTried = true;
    auto* q = new BandQueue;
    try {
        std::thread(helperMain, q).detach();
    } catch (const std::system_error&) {
        delete q;
        return nullptr;
    }
    return Queue = q;
}

// One picture through the queue: the bands are offered to the helper and taken by the caller too;
// the caller then waits only for a band the helper is still encoding.
static bool encodeQueued(BandQueue& q, const unsigned char* pixels, int width, int height, int stride, int quality,
                         JpegBuffer& out)
{
    std::unique_lock<std::mutex> hold(q.lock);
    q.pixels = pixels;
    q.width = width, q.height = height, q.stride = stride, q.quality = quality;
    q.count = (height + BandRows - 1) / BandRows;
    q.next = q.done = 0;
    q.failed = false;
    if (q.files.size() < size_t(q.count))
        q.files.resize(size_t(q.count));
    q.work.notify_one();
    takeBands(q, CallerEncoder, hold);
    q.finished.wait(hold, [&q] { return q.done == q.count; });
    int count = q.count;
    q.count = q.next = 0;
    return !q.failed && joinBands(q.files, count, height, out);
}

bool encodeJpegBands(const unsigned char* pixels, int width, int height, int stride, int quality, bool split,
                     JpegBuffer& out)
{
    if (width <= 0 || height <= 0 || stride < 4 * width)
        return false;
    BandQueue* q = split && height > BandRows ? bandQueue() : nullptr;
    if (q)
        return encodeQueued(*q, pixels, width, height, stride, quality, out);
    return encodeRows(CallerEncoder, pixels, width, height, stride, quality, out);
}
