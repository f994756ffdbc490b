// The harnesses' scratch space. (The relays are one file each with everything static: their
// harnesses compile the whole file into themselves, main renamed, and call the functions directly.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes bytes to a fresh file (one per process, reused; in $TMPDIR when set, else in /dev/shm
// where it can, else in /tmp) and returns its path.
std::string writeScratchFile(std::string_view bytes);
// The folder those files go in.
std::string scratchFolder();
