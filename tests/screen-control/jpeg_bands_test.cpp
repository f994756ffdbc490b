// The banded JPEG encoder: the joined file is byte for byte the single encode's, whatever the
// height (markers renumbered band after band, a last band of one pixel row, padded rows), and it
// decodes, without a warning, to exactly the pixels of the reference encoder's file at the same
// quality: the restart markers change the file's layout, never the picture.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "jpeg-bands.h"

struct Picture {
    int width, height, stride;
    std::vector<unsigned char> pixels;
};

// Gradients with a noisy stripe, so the entropy data holds stuffed 0xFF bytes and every code
// length; each row differs, so a band spliced in the wrong place shows.
static Picture picture(int width, int height, int padding)
{
    Picture p{width, height, width * 4 + padding, {}};
    p.pixels.resize(size_t(p.stride) * size_t(height));
    uint32_t noise = 12345;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            noise = noise * 1103515245 + 12345;
            unsigned char* px = &p.pixels[size_t(y) * size_t(p.stride) + size_t(x) * 4];
            bool stripe = (x / 7 + y / 5) % 3 == 0;
            px[0] = static_cast<unsigned char>(stripe ? noise >> 24 : x * 255 / width);
            px[1] = static_cast<unsigned char>(y * 255 / height);
            px[2] = static_cast<unsigned char>((x + y) & 0xFF);
            px[3] = static_cast<unsigned char>(noise >> 16);  // ignored
        }
    return p;
}

static std::vector<unsigned char> bandsOf(const Picture& p, int quality, bool split)
{
    JpegBuffer out;
    if (!encodeJpegBands(p.pixels.data(), p.width, p.height, p.stride, quality, split, out))
        return {};
    return {out.bytes.get(), out.bytes.get() + out.size};
}

static std::vector<unsigned char> referenceOf(const Picture& p, int quality)
{
    tjhandle c = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> file;
    if (tjCompress2(c, p.pixels.data(), p.width, p.stride, p.height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, 0) ==
        0)
        file.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(c);
    return file;
}

// RGB rows; empty when the file does not decode cleanly, a warning included.
static std::vector<unsigned char> decoded(const std::vector<unsigned char>& file, int width, int height)
{
    tjhandle d = tjInitDecompress();
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(d, file.data(), file.size(), &w, &h, &subsampling, &colourspace) != 0 || w != width ||
        h != height ||
        tjDecompress2(d, file.data(), file.size(), rgb.data(), width, 0, height, TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
        rgb.clear();
    tjDestroy(d);
    return rgb;
}

struct BandCase {
    const char* name;
    int width, height, padding, quality;
};

static const BandCase BandCases[] = {
    {"OnePixel", 1, 1, 0, 78},
    {"OneBandOnly", 5, 112, 0, 78},
    {"LastBandOneRow", 40, 113, 0, 82},
    {"MarkersRenumberedAcrossSevenBands", 1280, 720, 0, 78},
    {"PartialLastBlockRow", 1280, 721, 0, 78},
    {"OddWidthPaddedRows", 1277, 300, 64, 82},
    {"AccurateTransformAtHighQuality", 200, 256, 0, 96},
};

static void PrintTo(const BandCase& c, std::ostream* out) { *out << c.name; }

class JpegBands : public testing::TestWithParam<BandCase> {};

TEST_P(JpegBands, TheJoinedFileIsTheSingleEncodeAndDecodesToTheReferencePixels)
{
    const BandCase& c = GetParam();
    Picture p = picture(c.width, c.height, c.padding);
    std::vector<unsigned char> split = bandsOf(p, c.quality, true), whole = bandsOf(p, c.quality, false);
    ASSERT_FALSE(split.empty());
    EXPECT_EQ(split, whole);
    std::vector<unsigned char> pixels = decoded(split, c.width, c.height);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(pixels, decoded(referenceOf(p, c.quality), c.width, c.height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegBands, testing::ValuesIn(BandCases),
                         [](const testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST(JpegBandsRefused, SizesNoFileCanHold)
{
    Picture p = picture(4, 4, 0);
    JpegBuffer out;
    EXPECT_FALSE(encodeJpegBands(p.pixels.data(), 0, 4, 16, 78, true, out));
    EXPECT_FALSE(encodeJpegBands(p.pixels.data(), 4, 4, 12, 78, true, out));  // rows overlap
    std::vector<unsigned char> wide(size_t(70000) * 4 * 2);
    EXPECT_FALSE(encodeJpegBands(wide.data(), 70000, 2, 70000 * 4, 78, true, out));  // beyond 65535
}
