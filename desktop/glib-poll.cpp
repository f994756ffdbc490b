// The default main context driven by hand: acquire, prepare, query, (the caller's poll), check,
// dispatch, release, as GLib's own loop does each iteration.
#include "glib-poll.h"

#include <glib.h>

#include <algorithm>

namespace glib {

ContextPoll::~ContextPoll() { release(); }

void ContextPoll::release()
{
    if (acquired_)
        g_main_context_release(g_main_context_default());
    acquired_ = false;
}

void ContextPoll::prepare(std::vector<pollfd>& fds, int& timeoutMs)
{
    release();
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context))
        return;
    acquired_ = true;
    g_main_context_prepare(context, &priority_);
    int timeout = -1;
    fds_.resize(std::max<size_t>(fds_.size(), 8));
    int n;
    while ((n = g_main_context_query(context, priority_, &timeout, fds_.data(), static_cast<int>(fds_.size()))) >
           static_cast<int>(fds_.size()))
        fds_.resize(static_cast<size_t>(n));
    fds_.resize(static_cast<size_t>(n));
    for (const GPollFD& f : fds_)
        fds.push_back({f.fd, static_cast<short>(f.events), 0});
    if (timeout >= 0 && (timeoutMs < 0 || timeout < timeoutMs))
        timeoutMs = timeout;
}

void ContextPoll::dispatch(std::span<const pollfd> fds)
{
    if (!acquired_)
        return;
    for (size_t i = 0; i < fds_.size(); i++)
        fds_[i].revents = i < fds.size() ? static_cast<gushort>(fds[i].revents) : 0;
    GMainContext* context = g_main_context_default();
    if (g_main_context_check(context, priority_, fds_.data(), static_cast<int>(fds_.size())))
        g_main_context_dispatch(context);
    release();
}

}  // namespace glib
