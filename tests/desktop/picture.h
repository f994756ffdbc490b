// What a capture answer carries, read back: its base64 data decoded, its JPEG decompressed.
#pragma once

#include <optional>
#include <string>
#include <vector>

std::vector<unsigned char> fromBase64(const std::string& text);

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// None when the bytes are no JPEG.
std::optional<Picture> decodeJpeg(const std::vector<unsigned char>& jpeg);
