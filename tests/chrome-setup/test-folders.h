// Extension folders for the setup helper's tests: temporary copies of the companion extension
// fixture, manifests with one thing changed, and helpers to read lines back as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

std::string fixtureManifest();            // the fixture's manifest.json as text
std::string fixtureKey();                 // its "key": Base64 of the public key
extern const char* const OtherPublicKey;  // Base64 of another RSA public key

std::string manifestWith(const std::string& name, const std::string& key);

// A temporary folder removed with everything in it when the object goes.
struct TempFolder {
    std::string root;
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Creates root/relative (and its parents) holding a manifest.json with the given text.
    std::string extension(const std::string& relative, const std::string& manifest);
    std::string extension(const std::string& relative) { return extension(relative, fixtureManifest()); }
};

void writeFile(const std::string& path, const std::string& content);
std::vector<nlohmann::json> parsed(const std::vector<std::string>& lines);
