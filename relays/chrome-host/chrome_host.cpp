// krelvo-ulmora-chrome-host: the browser starts it for the companion extension. It announces the
// caller's origin to Krelvo Ulmora's socket in one framed hello, then relays the native-messaging
// stream unchanged both ways. It reports only through app_offline frames and always exits 0.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

static const char* const frame_no_socket = "{\"type\":\"app_offline\",\"reason\":\"no_socket\"}";
static const char* const frame_offline = "{\"type\":\"app_offline\"}";
static const char* const origin_prefix = "chrome-extension://";

enum { chunk_size = 65536, max_origin = 200, connect_timeout_s = 10 };
enum { slot_stdin, slot_socket, slot_count };

// A standard stream may come non-blocking from the browser; a full one is waited for, not dropped.
static int write_all(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd slot = {fd, POLLOUT, 0};
            poll(&slot, 1, -1);
            continue;
        }
        if (n < 0)
            return -1;
        bytes += n;
        length -= (size_t)n;
    }
    return 0;
}

// One native-messaging frame: the text's byte length as a 32-bit value in the machine's own
// order, as the browser reads it, then the text.
static int write_frame(int fd, const char* text)
{
    uint32_t length = (uint32_t)strlen(text);
    char prefix[4];
    memcpy(prefix, &length, sizeof prefix);
    if (write_all(fd, prefix, sizeof prefix) != 0)
        return -1;
    return write_all(fd, text, length);
}

static bool is_origin_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-./:_", c) != nullptr;
}

// Only plain lower-case origins qualify, so the origin needs no escaping inside the hello.
static bool is_origin(const char* argument)
{
    size_t length = strlen(argument);
    if (length < 1 || length > max_origin)
        return false;
    if (strncmp(argument, origin_prefix, strlen(origin_prefix)) != 0)
        return false;
    for (size_t i = 0; i < length; i++)
        if (!is_origin_byte(argument[i]))
            return false;
    return true;
}

// The origin has passed is_origin (or is empty), so it needs no escaping.
static void format_hello(char hello[512], const char* origin)
{
    snprintf(hello, 512, "{\"type\":\"host_hello\",\"origin\":\"%s\",\"pid\":%d}", origin, (int)getpid());
}

static void parse_arguments(int argc, char** argv, const char** socket_path, const char** origin)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--socket") && i + 1 < argc)
            *socket_path = argv[++i];
        else if (is_origin(argv[i]))
            *origin = argv[i];
    }
}

// The effective uid of the process at the other end. The extension's messages may carry page
// content, so they go only to a socket served by this same user.
static bool peer_uid(int fd, uid_t* uid)
{
#if defined(SO_PEERCRED)
    struct ucred cred;
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred)
        return false;
    *uid = cred.uid;
    return true;
#else
    gid_t gid;
    return getpeereid(fd, uid, &gid) == 0;
#endif
}

// Returns the connected socket of this user's host application, or -1 (a socket that failed
// to connect is left for the exit that follows to close). A host that stopped accepting leaves
// its listen queue full, where connect() would block for ever; on Linux the send time-out
// bounds that wait, and it is cleared again for the relay.
static int connect_to(const char* socket_path)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, socket_path, strlen(socket_path));
    struct timeval limit = {connect_timeout_s, 0}, none = {0, 0};
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        connect(sock, (struct sockaddr*)&address, sizeof address) != 0 ||
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0)
        return -1;
    uid_t uid;
    if (!peer_uid(sock, &uid) || uid != geteuid()) {
        close(sock);
        return -1;
    }
    return sock;
}

// One chunk from one side to the other: 1 to go on, 0 at the end of the stream or on an error.
// The buffer is shared because a chunk is always written out whole before the next read.
static int pump(int from, int to)
{
    static char buffer[chunk_size];
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN;
    if (got == 0)
        return 0;
    return write_all(to, buffer, (size_t)got) == 0;
}

// A closed standard descriptor would be taken by the socket: on 0 or 1 the host's bytes would
// be echoed back to it. /dev/null stands in.
static void fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(0);
}

// An empty path would name the abstract namespace, where any local user may listen.
static bool usable_socket_path(const char* path) { return path && *path && strlen(path) < 104; }

static void relay(int in, int out, int sock)
{
    struct pollfd slots[slot_count] = {{in, POLLIN, 0}, {sock, POLLIN, 0}};
    const short ready_bits = POLLIN | POLLERR | POLLHUP;
    for (;;) {
        if (poll(slots, slot_count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if ((slots[slot_stdin].revents & ready_bits) && !pump(in, sock))
            break;
        if ((slots[slot_socket].revents & ready_bits) && !pump(sock, out))
            break;
    }
    close(sock);
}

int main(int argc, char** argv)
{
    const char *socket_path = nullptr, *origin = "";
    char hello[512];

    fill_standard_descriptors();
    parse_arguments(argc, argv, &socket_path, &origin);
    signal(SIGPIPE, SIG_IGN);
    if (!usable_socket_path(socket_path)) {
        write_frame(1, frame_no_socket);
        return 0;
    }
    int sock = connect_to(socket_path);
    if (sock < 0) {
        write_frame(1, frame_offline);
        return 0;
    }
    format_hello(hello, origin);
    if (write_frame(sock, hello) != 0)
        return 0;
    relay(0, 1, sock);
    return 0;
}
