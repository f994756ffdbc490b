// A program run by a test to its end, off the test desktop, with what it wrote.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct ChildRun {
    std::string out, err;
    int status = -1;  // exit status; 128 + the signal that ended it; -1: not started; -2: killed at the limit
};

struct ChildOptions {
    std::vector<std::string> unset = {};                                 // our environment without these,
    std::optional<std::vector<std::string>> environment = std::nullopt;  // or exactly this ("NAME=value")
    std::string directory = {};                                          // where it starts; empty: where we are
    double seconds = 20;  // a run that has not ended by then is killed, so a hang fails the test
};

// Runs the program argv[0] (a path) with these arguments, standard input from /dev/null, and
// waits for it to end, reading its standard output and error.
ChildRun runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});
