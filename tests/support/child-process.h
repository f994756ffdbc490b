// A program run by a test to its end, off the test desktop, with what it wrote.
#pragma once

#include <string>
#include <vector>

struct ChildRun {
    std::string out, err;
    int status = -1;  // exit status; 128 + the signal that ended it; -1: not started
};

// Runs the program argv[0] (a path) with these arguments, standard input from /dev/null, and our
// environment without the variables named in unset; waits for it to end.
ChildRun runChild(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {});
