// Capture answers read back; see picture.h.
#include "picture.h"

#include <turbojpeg.h>

#include <cstdint>

std::vector<unsigned char> fromBase64(const std::string& text)
{
    static const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        size_t v = Alphabet.find(c);
        if (v == std::string::npos)
            continue;  // padding
        bits = bits << 6 | uint32_t(v);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(uint8_t(bits >> count));
        }
    }
    return bytes;
}

std::optional<Picture> decodeJpeg(const std::vector<unsigned char>& jpeg)
{
    tjhandle tj = tjInitDecompress();
    Picture p;
    int subsampling = 0, colours = 0;
    bool ok = tj && tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &p.width, &p.height, &subsampling, &colours) == 0;
    if (ok) {
        p.rgb.resize(size_t(p.width) * p.height * 3);
        ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), p.rgb.data(), p.width, 0, p.height, TJPF_RGB, 0) == 0;
    }
    if (tj)
        tjDestroy(tj);
    return ok ? std::optional<Picture>(std::move(p)) : std::nullopt;
}
