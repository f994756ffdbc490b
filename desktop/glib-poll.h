// The process's GLib main context run from a poll() loop of our own. The accessibility library and
// the session bus clients (the session's lock state) queue their work there, and the helpers have
// no GLib loop: their loops merge the context's descriptors into their own poll instead.
#pragma once

#include <glib.h>
#include <poll.h>

#include <span>
#include <vector>

namespace glib {

// One loop's share of the default main context. Before the poll, prepare appends the context's
// descriptors and lowers the time-out (milliseconds, -1 for none) to its next timer; after the
// poll, dispatch takes those same descriptors, revents filled in, and runs what is ready.
// A turn whose descriptors changed meanwhile dispatches on the next one.
class ContextPoll {
public:
    ContextPoll() = default;
    ContextPoll(const ContextPoll&) = delete;
    ContextPoll& operator=(const ContextPoll&) = delete;
    ~ContextPoll();

    void prepare(std::vector<pollfd>& fds, int& timeoutMs);
    void dispatch(std::span<const pollfd> fds);

private:
    void release();

    std::vector<GPollFD> fds_;
    int priority_ = 0;
    bool acquired_ = false;
};

}  // namespace glib
