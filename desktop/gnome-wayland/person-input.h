// The person's own input on GNOME on Wayland. No client sees another client's input there; what
// the compositor does tell is how long ago the last input of any kind arrived (its idle monitor,
// org.gnome.Mutter.IdleMonitor on the session bus), our own posted input included. So someone
// else moved when the idle time is clearly shorter than the time since our own last post.
//
// Blind spot: input of the person's that comes before one of our posts, or less than the margin
// after it, is hidden by that post. While the helper posts a burst (keys typed, a drag), the
// person's input during the burst goes unseen unless it goes on after the burst's last post.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace personinput {

// How much shorter the idle time must be than the time since our last post. The compositor's
// idle time counts whole milliseconds; read right after a post (the time of the post taken once
// the compositor answered it), it lay at most 6 ms below the time since the post on a loaded
// 2-core test desktop (0.2 ms from this library's own reads). The margin leaves room for a
// compositor that handles a posted event a few frames late.
constexpr double MarginSeconds = 0.050;

// The rule: someone else's input arrived after our last post.
bool othersMoved(double idleSeconds, double sinceOurPostSeconds, double margin = MarginSeconds);

// The compositor's idle time in seconds (millisecond steps). False with error set when its idle
// monitor does not answer (not GNOME's compositor).
bool readIdleTime(GDBusConnection* bus, double& seconds, std::string& error);

// Polled by the helper at its own pace: one bus call of about a millisecond per poll.
class Watch {
public:
    // bus: a session-bus connection the watch borrows. Input before this moment counts as seen.
    explicit Watch(GDBusConnection* bus);
    // Call after each input the helper posted, once the compositor has answered the post.
    void notePost();
    // Whether someone else's input arrived since the later of the watch's start and our last
    // post; none with error set when the idle monitor did not answer.
    std::optional<bool> poll(std::string& error);

private:
    GDBusConnection* Bus;  // borrowed
    double LastPost;       // monotonic seconds: our last post, or the watch's start
};

}  // namespace personinput
