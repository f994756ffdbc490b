// The harnesses' scratch space. (The relays are one file each with everything static: their
// harnesses compile the whole file into themselves, main renamed, and call the functions directly.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes bytes to a fresh file under /tmp (one per process, reused) and returns its path.
std::string writeScratchFile(std::string_view bytes);
