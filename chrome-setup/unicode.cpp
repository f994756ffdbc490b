// Text helpers of the setup helper: precomposition (NFC), case-insensitive comparison and
// trimming through utf8proc, and the UTF-8 to UTF-16 conversion that typing needs.
#include "setup.h"

#include <utf8proc.h>

#include <cstdlib>

static std::string mapped(const std::string& s, int options)
{
    utf8proc_uint8_t* out = nullptr;
    utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()), &out,
                     static_cast<utf8proc_option_t>(options));
    // A negative count is an error code, such as for invalid UTF-8; no buffer was handed over
    // then, so there is nothing to free.
    if (n < 0)
        return s;
    // The length is passed explicitly, so zero bytes inside the text survive. The copy must come
    // before the free, because utf8proc allocated the buffer with malloc.
    std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    std::free(out);
    return result;
}

// "e" followed by U+0301 becomes the single U+00E9, so both spellings compare equal.
std::string precomposed(const std::string& s) { return mapped(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE); }

// Case folding goes further than lowered: "ß" folds to "ss" here, while lowered keeps it.
static std::string folded(const std::string& s)
{
    return mapped(s, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) { return folded(a) == folded(b); }

static bool isTrimmed(utf8proc_int32_t c)
{
    // These controls have category Cc, so the separator categories below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    auto cat = utf8proc_category(c);
    return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// Code points of s with their byte offsets; stops at the first invalid sequence.
static std::vector<std::pair<size_t, utf8proc_int32_t>> codePoints(const std::string& s)
{
    std::vector<std::pair<size_t, utf8proc_int32_t>> points;
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    for (size_t i = 0; i < s.size();) {
        utf8proc_int32_t c;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(s.size() - i), &c);
        if (n <= 0)
            break;
        points.emplace_back(i, c);
        i += static_cast<size_t>(n);
    }
    return points;
}

// first and last index code points, not bytes, and last is exclusive. For " é " they end at 1 and
// 2, giving bytes 1 to 3.
std::string trimmed(const std::string& s)
{
    auto points = codePoints(s);
    size_t first = 0, last = points.size();
    while (first < last && isTrimmed(points[first].second))
        first++;
    while (last > first && isTrimmed(points[last - 1].second))
        last--;
    if (first == last)
        return "";
    size_t begin = points[first].first;
    // With nothing trimmed at the end there is no next code point to take an offset from, so the
    // cut is the end of the string.
    size_t end = last < points.size() ? points[last].first : s.size();
    return s.substr(begin, end - begin);
}

std::string lowered(const std::string& s)
{
    std::string out;
    for (auto [offset, c] : codePoints(precomposed(s))) {
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(c), buf);
        out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return out;
}

bool validUtf8(const std::string& s)
{
    size_t end = 0;
    for (auto [offset, c] : codePoints(s)) {
        utf8proc_uint8_t buf[4];
        // end is the byte just past the last decoded code point. For "a" followed by byte 0xFF it
        // stays 1 against a size of 2, so the answer is false; an empty string is valid.
        end = offset + static_cast<size_t>(utf8proc_encode_char(c, buf));
    }
    return end == s.size();
}

std::u16string toUtf16(const std::string& s)
{
    std::u16string units;
    for (auto [offset, c] : codePoints(s)) {
        if (c < 0x10000) {
            units += static_cast<char16_t>(c);
            continue;
        }
        // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits 0x3D
        // give D83D and lower ten bits 0x200 give DE00.
        c -= 0x10000;
        units += static_cast<char16_t>(0xD800 + (c >> 10));
        units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    return units;
}
