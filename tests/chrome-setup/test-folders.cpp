// Extension folders for the setup helper's tests, made in a temporary folder per test.
#include "test-folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

const char* const OtherPublicKey =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAwK+1NVGS/ZPosydi36dTZeKwVW/SHetdHTBhIR+IOretJ/Zf525QrBayKa23A6nsBVf/"
    "5MxDJOAPWnG+Q/7C+SfJ9JvK4dVW70eZHsXNwuvaD10S5UqO/8ckylE/"
    "uXLC5178UcXNuhi4jWGPoNu+wcS5LxwwRSrT2vKvgPKQBFANv0KsmMVEsTch0hSh5jHzbrWfCZL+"
    "c582xfDwSh7VrTBg3Z7VnByfGQ8Kikqie4yfE1ndRDL13stuaC1w3UpSIa1QEFRmMdzvRNdSZwd8su+6zwWkccl85KP7XNwGI/"
    "1NUjgvmV4OGlMwof0fwaNO+SJ/G0W5QLbfwShZ6hvtVQIDAQAB";

std::string fixtureManifest()
{
    std::ifstream in(FIXTURE_EXTENSION "/manifest.json", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string fixtureKey() { return nlohmann::json::parse(fixtureManifest())["key"]; }

std::string manifestWith(const std::string& name, const std::string& key)
{
    return nlohmann::json{{"manifest_version", 3}, {"name", name}, {"version", "1.0"}, {"key", key}}.dump();
}

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "setup-test-XXXXXX").string();
    root = mkdtemp(pattern.data());
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

std::string TempFolder::extension(const std::string& relative, const std::string& manifest)
{
    std::string folder = root + "/" + relative;
    fs::create_directories(folder);
    writeFile(folder + "/manifest.json", manifest);
    return folder;
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::vector<nlohmann::json> parsed(const std::vector<std::string>& lines)
{
    std::vector<nlohmann::json> out;
    for (const std::string& line : lines)
        out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}
