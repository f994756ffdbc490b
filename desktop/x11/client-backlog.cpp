// The unread bytes of a process's X connections: its socket inodes from /proc, one dump of the
// machine's Unix sockets through NETLINK_SOCK_DIAG (name, peer and receive queue of each), and the
// sockets whose peer is bound to the display's listening address.
#include "client-backlog.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace x11 {

struct UnixSocket {
    std::string name;     // the bound address; an accepted socket carries its listener's
    uint32_t peer = 0;    // inode of the other end
    uint32_t unread = 0;  // bytes in the receive queue
};

// "/tmp/.X11-unix/X<n>" for a local display; empty for one reached over TCP.
static std::string listeningPath(std::string_view display)
{
    size_t colon = display.rfind(':');
    if (colon == std::string_view::npos || (colon != 0 && display.substr(0, colon) != "unix"))
        return {};
    std::string_view number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    unsigned n = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (error != std::errc() || end != number.data() + number.size() || number.empty())
        return {};
    return "/tmp/.X11-unix/X" + std::to_string(n);
}

// The inodes of the process's sockets; none when its descriptors cannot be read.
static std::vector<uint32_t> socketInodes(pid_t pid)
{
    std::vector<uint32_t> inodes;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return inodes;
    while (dirent* e = readdir(d)) {
        char target[64];
        ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
        std::string_view t(target, n > 0 ? size_t(n) : 0);
        uint32_t inode = 0;
        if (t.starts_with("socket:[") && t.ends_with("]"))
            if (std::from_chars(t.data() + 8, t.data() + t.size() - 1, inode).ec == std::errc())
                inodes.push_back(inode);
    }
    closedir(d);
    return inodes;
}

static void readAttributes(const unix_diag_msg* m, size_t length, UnixSocket& s)
{
    auto* a = reinterpret_cast<const rtattr*>(m + 1);
    size_t left = length - NLMSG_ALIGN(sizeof *m);
    for (; RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        const char* data = static_cast<const char*>(RTA_DATA(a));
        size_t size = RTA_PAYLOAD(a);
        if (a->rta_type == UNIX_DIAG_NAME) {
            s.name.assign(data, size);
            while (s.name.size() > 1 && s.name.back() == '\0')
                s.name.pop_back();  // a path's terminating zero; an abstract name starts with one
        } else if (a->rta_type == UNIX_DIAG_PEER && size >= sizeof(uint32_t))
            memcpy(&s.peer, data, sizeof(uint32_t));
        else if (a->rta_type == UNIX_DIAG_RQLEN && size >= sizeof(unix_diag_rqlen))
            s.unread = reinterpret_cast<const unix_diag_rqlen*>(data)->udiag_rqueue;
    }
}

// Every Unix socket of the machine by inode; false when the kernel did not answer.
static bool dumpUnixSockets(std::unordered_map<uint32_t, UnixSocket>& out)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_RQLEN;
    bool done = send(fd, &ask, sizeof ask, 0) == ssize_t(sizeof ask);
    alignas(nlmsghdr) static thread_local char buffer[32768];
    while (done) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        size_t left = size_t(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                close(fd);
                return true;
            }
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                done = false;
            if (!done)
                break;
            auto* m = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            readAttributes(m, h->nlmsg_len - NLMSG_HDRLEN, out[m->udiag_ino]);
        }
    }
    close(fd);
    return false;
}

// A listener's name as the kernel reports it: the path, or the abstract name after its zero byte.
static bool namesListener(const std::string& name, const std::string& path)
{
    return name == path || (!name.empty() && name[0] == '\0' && name.compare(1, std::string::npos, path) == 0);
}

long unreadFromServer(pid_t pid, const char* displayName)
{
    std::string path = listeningPath(displayName ? displayName : "");
    std::vector<uint32_t> inodes = path.empty() || pid <= 0 ? std::vector<uint32_t>{} : socketInodes(pid);
    std::unordered_map<uint32_t, UnixSocket> sockets;
    if (inodes.empty() || !dumpUnixSockets(sockets))
        return -1;
    long unread = 0;
    bool connected = false;
    for (uint32_t inode : inodes) {
        auto mine = sockets.find(inode);
        auto server = mine == sockets.end() ? sockets.end() : sockets.find(mine->second.peer);
        if (server == sockets.end() || !namesListener(server->second.name, path))
            continue;
        connected = true;
        unread += long(mine->second.unread);
    }
    return connected ? unread : -1;
}

}  // namespace x11
