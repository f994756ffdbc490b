// The extension folder check: only the companion extension's own unpacked folder, whose
// manifest key yields the companion extension's identifier, is ever typed into the picker.
#include "setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <optional>

const char* const CompanionExtensionName = "Krelvo Ulmora \u2013 tr\u1ee3 l\u00fd tr\u00ean Chrome";
const char* const CompanionExtensionId = COMPANION_EXTENSION_ID;

static constexpr size_t ManifestLimit = 1 << 20;

static std::string withoutTrailingSlashes(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path.empty() ? path : "/";
    return path.substr(0, end + 1);
}

static std::string lastPathComponent(const std::string& path)
{
    std::string p = withoutTrailingSlashes(path);
    if (p == "/")
        return p;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

static bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

// The path is typed into the picker: a control character (line breaks, tab, escape, the C1
// range) would act there as a key, and a line or paragraph separator breaks the line.
static bool isControlOrSeparator(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

static bool hasControlOrSeparator(const std::u16string& units)
{
    for (char16_t u : units)
        if (isControlOrSeparator(u))
            return true;
    return false;
}

// Only a regular file is read, so a FIFO or device named manifest.json cannot stall the run;
// and only up to ManifestLimit, as a manifest is a few KiB and the folder is outside input.
static std::optional<std::string> readFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::string data;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[65536];
    for (ssize_t n; ok && (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 || data.size() + static_cast<size_t>(n) > ManifestLimit)
            ok = false;
        else
            data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (!ok)
        return std::nullopt;
    return data;
}

static int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard Base64, length a multiple of four, "=" only as the final padding; anything else,
// white space and line breaks included, is refused.
bool decodeBase64(const std::string& in, std::string& out)
{
    out.clear();
    if (in.size() % 4 != 0)
        return false;
    size_t pad = 0;
    while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=')
        pad++;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < in.size() - pad; i++) {
        int d = base64Digit(in[i]);
        if (d < 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(d);
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 2)
        out += static_cast<char>(bits >> 4);
    if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return true;
}

// The browser's identifier of an extension with a "key": the first 16 bytes of the key's
// SHA-256, each byte as two letters a-p, high four bits first.
std::string extensionIdOf(const std::string& keyBytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(keyBytes.data()), keyBytes.size(), digest);
    std::string id;
    for (int i = 0; i < 16; i++) {
        id += static_cast<char>('a' + (digest[i] >> 4));
        id += static_cast<char>('a' + (digest[i] & 15));
    }
    return id;
}

static bool manifestNamesCompanion(const nlohmann::json& manifest)
{
    auto name = manifest.find("name");
    return name != manifest.end() && name->is_string() && name->get_ref<const std::string&>() == CompanionExtensionName;
}

static bool manifestKeyMatches(const nlohmann::json& manifest)
{
    auto key = manifest.find("key");
    std::string bytes;
    return key != manifest.end() && key->is_string() && decodeBase64(key->get_ref<const std::string&>(), bytes) &&
           extensionIdOf(bytes) == CompanionExtensionId;
}

bool validExtension(const std::string& path)
{
    if (lastPathComponent(path) != "chrome-extension")
        return false;
    if (!isAbsolutePath(path))
        return false;
    if (!validUtf8(path) || hasControlOrSeparator(toUtf16(path)))
        return false;
    auto data = readFile(withoutTrailingSlashes(path) + "/manifest.json");
    if (!data)
        return false;
    auto manifest = nlohmann::json::parse(*data, nullptr, false);
    if (!manifest.is_object())
        return false;
    return manifestNamesCompanion(manifest) && manifestKeyMatches(manifest);
}
