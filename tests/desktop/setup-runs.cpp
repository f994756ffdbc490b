// Whole setup runs on a test desktop; see setup-runs.h.
#include "setup-runs.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <gtest/gtest.h>

#include "atspi.h"

using json = nlohmann::json;

// Drives one setup run from launch to exit and offers helpers for the browser it leaves behind.
// runSetup reads JSON lines, collecting stages until a line without a step ends the reading, then
// takes the exit status. runSetupUndisturbed wraps it with a single repeat. The stage lists are
// what callers can compare the collected stages with.
const std::vector<std::string> LoadStages = {"opening_chrome",
                                             "reading_accessibility",
                                             "opening_window",
                                             "focusing_address",
                                             "opening_manager",
                                             "developer_mode",
                                             "loading_extension",
                                             "choosing_extension_folder",
                                             "navigating_extension_folder",
                                             "confirming_extension_folder"};
// The first six stages are those of a load; a single reload step then stands in for the four that
// load and choose the folder.
const std::vector<std::string> ReloadStages = {"opening_chrome",     "reading_accessibility", "opening_window",
                                               "focusing_address",   "opening_manager",       "developer_mode",
                                               "reloading_extension"};

SetupRun runSetup(Desktop& d, const std::string& program, const std::string& folder, const SetupRunOptions& o)
{
    DesktopPipes io;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = launchPiped(d, "setup", {program, "--install", folder}, io, o.env);
    EXPECT_NE(pid, 0);
    // Set before the first line is read, so an onStage callback can already use the pid.
    if (o.running)
        *o.running = pid;
    // The program sees end of input at once if it reads any.
    close(io.input);
    LineReader out;
    out.fd = io.output;
    SetupRun run;
    for (std::string line; !(line = out.next(100)).empty();) {
        // With exceptions off, a line that is no JSON gives a discarded value; it holds no step,
        // so it ends the loop as the last line.
        json j = json::parse(line, nullptr, false);
        if (j.contains("step")) {
            run.stages.push_back(j["step"]);
            if (o.onStage)
                o.onStage(run.stages.back());
            continue;
        }
        run.last = j;
        break;
    }
    close(io.output);
    run.status = waitChildExit(d, pid, 10);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

SetupRun runSetupUndisturbed(Desktop& d, const std::string& program, const std::string& folder,
                             const SetupRunOptions& o)
{
    SetupRun run = runSetup(d, program, folder, o);
    // The object check comes first because value() throws on anything else, such as the null left
    // when no line came.
    if (!run.last.is_object() || run.last.value("error", "") != "focus_changed")
        return run;
    std::cerr << "the browser moved the focus (" << run.last << "); running again\n";
    return runSetup(d, program, folder, o);
}

void killBrowsersOf(const std::string& profile)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Process folders in /proc have names of digits alone, which also keeps stoi below from
        // throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline");
        // Arguments are separated by NUL bytes, so the whole file is read through iterators and
        // searched as one string. A process that has gone meanwhile reads as empty and matches
        // nothing.
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find("chromium") != std::string::npos &&
            cmdline.find("user-data-dir=" + profile) != std::string::npos)
            kill(std::stoi(name), SIGKILL);
    }
}

bool showsCard(pid_t browser, const std::string& id)
{
    std::string wanted = "ID: " + id;
    return pollUntil(
        [&] {
            std::vector<atspi::Ref> queue{atspi::application(browser)};
            // Breadth-first walk: children are appended while the index moves on. The cap of 20000
            // ends a walk through a tree that keeps growing or loops.
            for (size_t i = 0; i < queue.size() && i < 20000; i++) {
                if (!queue[i])
                    continue;
                if (atspi::name(queue[i]).value_or("") == wanted)
                    return true;
                for (atspi::Ref& child : atspi::children(queue[i]))
                    queue.push_back(child);
            }
            return false;
        },
        15);
}
