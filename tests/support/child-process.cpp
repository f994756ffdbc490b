// A program run by a test to its end (see child-process.h).
#include "child-process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

// The program is started with posix_spawn with its output and error on two pipes, which are read
// together until both close or the time limit passes. Then it is reaped and its end is turned into
// one status number. The environment is either the given list or our own, declared here, without
// the names in unset.
extern char** environ;

// The equals sign must follow the name directly, so unsetting PATH leaves PATHEXT=x alone. That
// index is in bounds because the comparison before it has matched the whole name.
static bool named(const char* entry, const std::vector<std::string>& names)
{
    return std::any_of(names.begin(), names.end(), [entry](const std::string& name) {
        return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
    });
}

ChildRun runChild(const std::vector<std::string>& argv, const ChildOptions& options)
{
    ChildRun run;
    int out[2], err[2];
    // With close-on-exec the program keeps only the copies made on 1 and 2, not the pipe ends
    // themselves.
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run before the program is loaded, so a relative argv[0] is looked up from this
    // directory.
    if (!options.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The arrays borrow the characters of the caller's strings, and both must end in a null
    // pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    if (options.environment) {
        for (const std::string& e : *options.environment)
            env.push_back(const_cast<char*>(e.c_str()));
    } else {
        for (char** e = environ; *e; e++)
            if (!named(*e, options.unset))
                env.push_back(*e);
    }
    env.push_back(nullptr);
    pid_t pid = 0;
    bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // While we held a write end ourselves, the streams would never report their end.
    close(out[1]);
    close(err[1]);
    // Both streams at once: a program that fills one pipe while we wait on the other would hang.
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    int status = 0;
    bool killed = false, reaped = false;
    for (int open = 2; started && open > 0;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        // The cast rounds down, so one millisecond is added: with 5.7 ms left, poll waits 6 and
        // not 5, and does not give up before the limit.
        int ready = left.count() > 0 ? poll(streams, 2, static_cast<int>(left.count()) + 1) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // Past the limit, or the streams cannot be read: the program is stopped unless it has
            // ended, and whatever it started that still holds the streams open is not waited for.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // The program ended by itself, so its own exit status is reported and not -2.
                reaped = true;
            } else {
                kill(pid, SIGKILL);
                // After a failed poll the program is killed too, but the status is then 128 + 9 =
                // 137, as -2 is kept for the time limit.
                killed = ready == 0;
            }
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (streams[i].fd < 0 || !streams[i].revents)
                continue;
            char chunk[4096];
            ssize_t n = read(streams[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, size_t(n));
            } else {
                // poll skips negative descriptors. The pipe itself is closed after the loop
                // through out and err.
                streams[i].fd = -1;
                open--;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    // A program that has been reaped must not be waited for again, as that would fail and lose its
    // status.
    if (started && (reaped || waitpid(pid, &status, 0) == pid))
        run.status = killed ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
