// The extension folder check: the fixture passes under the built-in identifier, and every
// step refuses what it should, in an order that keeps odd paths away from the file system.
#include "setup.h"
#include "test-folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

TEST(FolderCheck, FixturePassesUnderTheBuiltInIdentifier)
{
    std::string key;
    ASSERT_TRUE(decodeBase64(fixtureKey(), key));
    EXPECT_EQ(extensionIdOf(key), CompanionExtensionId);
    EXPECT_TRUE(validExtension(FIXTURE_EXTENSION));
}

TEST(FolderCheck, TrailingSlashesAreIgnored)
{
    TempFolder temp;
    std::string folder = temp.extension("a/chrome-extension");
    EXPECT_TRUE(validExtension(folder));
    EXPECT_TRUE(validExtension(folder + "/"));
    EXPECT_TRUE(validExtension(folder + "//"));
}

TEST(FolderCheck, TheIdentifierFollowsTheDigestLetterRule)
{
    // SHA-256 of "abc" begins ba7816bf8f01cfea414140de5dae2223.
    EXPECT_EQ(extensionIdOf("abc"), "lkhibglpipabmpokebebeanofnkocccd");
}

struct FolderCase {
    const char* what;
    const char* relative;
};

// Each folder holds the fixture's manifest, so only its path can make it fail.
TEST(FolderCheck, PathsThatAreNotTheExtensionFolderFail)
{
    const FolderCase cases[] = {
        {"other letter case", "a/Chrome-Extension"},
        {"suffix", "a/chrome-extension-old"},
        {"plural", "a/chrome-extensions"},
        {"line feed", "a\nb/chrome-extension"},
        {"carriage return", "a\rb/chrome-extension"},
        {"vertical tab", "a\vb/chrome-extension"},
        {"next line U+0085", "a\u0085b/chrome-extension"},
        {"line separator U+2028", "a\u2028b/chrome-extension"},
        {"paragraph separator U+2029", "a\u2029b/chrome-extension"},
        {"tab", "a\tb/chrome-extension"},
        {"escape", "a\x1b[2Jb/chrome-extension"},
        {"delete", "a\x7f"
                   "b/chrome-extension"},
        {"C1 control U+009B", "a\u009bb/chrome-extension"},
    };
    TempFolder temp;
    for (const FolderCase& c : cases) {
        std::string folder = temp.extension(c.relative);
        EXPECT_FALSE(validExtension(folder)) << c.what;
    }
    EXPECT_TRUE(validExtension(temp.extension("a b/chrome-extension"))) << "a space is no control";
}

TEST(FolderCheck, RelativePathFailsEvenWhenItNamesAGoodFolder)
{
    TempFolder temp;
    temp.extension("chrome-extension");
    std::string before = std::filesystem::current_path();
    ASSERT_EQ(chdir(temp.root.c_str()), 0);
    bool relative = validExtension("chrome-extension");
    bool dotted = validExtension("./chrome-extension");
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_FALSE(relative);
    EXPECT_FALSE(dotted);
}

TEST(FolderCheck, PathThatIsNotUtf8Fails)
{
    TempFolder temp;
    EXPECT_FALSE(validExtension(temp.extension("a\xff/chrome-extension")));
}

TEST(FolderCheck, MissingOrUnreadableManifestFails)
{
    TempFolder temp;
    std::string empty = temp.root + "/empty/chrome-extension";
    std::filesystem::create_directories(empty);
    EXPECT_FALSE(validExtension(empty));
    std::string dir = temp.root + "/dir/chrome-extension";
    std::filesystem::create_directories(dir + "/manifest.json");
    EXPECT_FALSE(validExtension(dir));
    EXPECT_FALSE(validExtension(temp.root + "/absent/chrome-extension"));
}

TEST(FolderCheck, ManifestNamedPipeIsRefusedWithoutWaiting)
{
    TempFolder temp;
    std::string folder = temp.root + "/chrome-extension";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(mkfifo((folder + "/manifest.json").c_str(), 0600), 0);
    EXPECT_FALSE(validExtension(folder));
}

struct ManifestCase {
    const char* what;
    std::string manifest;
    bool valid;
};

TEST(FolderCheck, ManifestContent)
{
    const std::string name = CompanionExtensionName;
    const std::string key = fixtureKey();
    std::string split = key.substr(0, 64) + "\n" + key.substr(64);
    const ManifestCase cases[] = {
        {"the fixture's name and key", manifestWith(name, key), true},
        {"top-level array", "[" + manifestWith(name, key) + "]", false},
        {"not JSON", "{\"name\": ", false},
        {"empty file", "", false},
        {"hyphen-minus for the en dash", manifestWith("Krelvo Ulmora - trợ lý trên Chrome", key), false},
        {"trailing space", manifestWith(name + " ", key), false},
        {"other letter case", manifestWith("krelvo ulmora – trợ lý trên chrome", key), false},
        {"decomposed letters", manifestWith("Krelvo Ulmora – tro\u0323\u031b ly\u0301 tre\u0302n Chrome", key), false},
        {"name missing", nlohmann::json{{"key", key}}.dump(), false},
        {"name not a text", nlohmann::json{{"name", 7}, {"key", key}}.dump(), false},
        {"key missing", nlohmann::json{{"name", name}}.dump(), false},
        {"key not a text", nlohmann::json{{"name", name}, {"key", {1, 2}}}.dump(), false},
        {"key split over lines", manifestWith(name, split), false},
        {"key with a trailing line feed", manifestWith(name, key + "\n"), false},
        {"key with spaces", manifestWith(name, key.substr(0, 8) + " " + key.substr(8)), false},
        {"key in URL-safe letters", manifestWith(name, "-_" + key.substr(2)), false},
        {"another valid key", manifestWith(name, OtherPublicKey), false},
        {"name in invalid UTF-8", "{\"name\":\"Krelvo \xff\",\"key\":\"" + key + "\"}", false},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), false},
        {"the object twice", manifestWith(name, key) + manifestWith(name, key), false},
        {"valid, padded to 1 MiB",
         manifestWith(name, key) + std::string((1 << 20) - manifestWith(name, key).size(), ' '), true},
        {"valid, padded past 1 MiB", manifestWith(name, key) + std::string(1 << 20, ' '), false},
    };
    TempFolder temp;
    int n = 0;
    for (const ManifestCase& c : cases) {
        std::string folder = temp.extension(std::to_string(n++) + "/chrome-extension", c.manifest);
        EXPECT_EQ(validExtension(folder), c.valid) << c.what;
    }
}

struct Base64Case {
    const char* in;
    bool ok;
    const char* out;
};

TEST(FolderCheck, Base64IsStrict)
{
    const Base64Case cases[] = {
        {"", true, ""},          {"QQ==", true, "A"},        {"QUI=", true, "AB"},
        {"QUJD", true, "ABC"},   {"QUJDRA==", true, "ABCD"}, {"QQ", false, ""},
        {"QQ=", false, ""},      {"Q===", false, ""},        {"QQ=A", false, ""},
        {"=QQQ", false, ""},     {"QU JD", false, ""},       {"QUJD\n", false, ""},
        {"QUJD\r\n", false, ""}, {"QU\tJ", false, ""},       {"QU-_", false, ""},
    };
    for (const Base64Case& c : cases) {
        std::string out;
        EXPECT_EQ(decodeBase64(c.in, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}
