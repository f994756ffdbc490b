// krelvo-ulmora-mcp: connects another AI application to Krelvo Ulmora. Reads the client's key
// file, makes sure the socket belongs to this user, sends the one-line hello, waits for the
// verdict and then relays bytes unchanged between the standard streams and the socket.
// Everything it says is Vietnamese text on standard error; the exit status tells how it ended.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

static const char* const msg_no_client =
    "thiếu mã app (--client) hoặc mã sai. Thêm lại app ở Krelvo Ulmora › Kết nối › Ulmora cho "
    "app AI khác.";
static const char* const msg_no_path =
    "thiếu đường dẫn của Krelvo Ulmora. Dùng đúng lệnh Krelvo Ulmora ghi ra (Kết nối › Ulmora "
    "cho app AI khác).";
static const char* const msg_bad_key =
    "không đọc được khoá của app này (app đã bị thu hồi?). Thêm lại app ở Krelvo Ulmora › Kết "
    "nối › Ulmora cho app AI khác.";
static const char* const msg_long_socket = "đường tới kênh nối quá dài.";
static const char* const msg_not_open =
    "Krelvo Ulmora chưa mở, hoặc chưa bật «Ulmora cho app AI khác» (Kết nối › Ulmora cho app AI "
    "khác).";
static const char* const msg_foreign_peer = "kênh nối không thuộc tài khoản máy này; không gửi khoá.";
static const char* const msg_hung_up = "Krelvo Ulmora vừa ngắt kết nối.";
static const char* const msg_no_answer = "Krelvo Ulmora không trả lời kịp.";
static const char* const msg_odd_answer = "Krelvo Ulmora trả lời lạ. Cập nhật Krelvo Ulmora lên bản mới nhất.";

enum { reply_timeout_ms = 10000, connect_timeout_s = 10, chunk_size = 65536 };
enum { slot_stdin, slot_socket, slot_count };

// The only copies of the client's key: the raw key-file read, which then holds the hello line,
// and the checked 64 characters. Both are wiped as soon as the hello is out, and on every exit.
static char hello_line[256];  // load_key, then main's hello; wiped by forget_key
static char key_copy[65];     // load_key; wiped by forget_key

static void forget_key()
{
    explicit_bzero(hello_line, sizeof hello_line);
    explicit_bzero(key_copy, sizeof key_copy);
}

// The only place that reports a failure before the relay: one line, then the exit status. The
// refusal has its own wording around the host's reason; every other message shares the prefix.
[[noreturn]] static void die(int status, const char* text, const char* format = "Krelvo Ulmora: %s\n")
{
    forget_key();
    fprintf(stderr, format, text);
    _exit(status);
}

// A standard stream may come non-blocking from the client; a full one is waited for, not dropped.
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

// Reads the host's one reply line. The 10 s limit is per byte, so a slow but live host is waited
// for; a silent one is not.
static int read_reply(int fd, char line[1024])
{
    int n = 0;
    for (;;) {
        struct pollfd slot = {fd, POLLIN, 0};
        int ready = poll(&slot, 1, reply_timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        char byte;
        ssize_t got = read(fd, &byte, 1);
        while (got < 0 && errno == EINTR)
            got = read(fd, &byte, 1);
        if (got <= 0)
            return -1;
        if (byte == '\n') {
            if (n > 0 && line[n - 1] == '\r')
                n--;
            line[n] = '\0';
            return n;
        }
        if (n + 1 > 1023)
            return -1;
        line[n++] = byte;
    }
}

// One chunk from one side to the other; the buffer is shared because a chunk is always written
// out whole before the next read.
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

static bool valid_client(const char* client)
{
    size_t length = client ? strlen(client) : 0;
    if (length < 1 || length > 40)
        return false;
    for (size_t i = 0; i < length; i++) {
        char c = client[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

static bool is_key_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
static bool is_key_padding(char c) { return c == '\n' || c == '\r' || c == ' '; }

// Reads and checks the key file into key_copy (64 characters and a terminator); the raw read
// lands in hello_line. A FIFO planted as a key file must not block the bridge, hence O_NONBLOCK.
static bool load_key(const char* path)
{
    char *raw = hello_line, *key = key_copy;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    ssize_t got = read(fd, raw, 72);
    close(fd);
    if (got < 64 || got > 71)
        return false;
    for (int i = 0; i < 64; i++) {
        if (!is_key_digit(raw[i]))
            return false;
        key[i] = raw[i];
    }
    key[64] = '\0';
    for (ssize_t i = 64; i < got; i++)
        if (!is_key_padding(raw[i]))
            return false;
    return true;
}

// The effective uid of the process at the other end; only a same-user peer ever sees the key.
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

static void parse_options(int argc, char** argv, const char** socket_path, const char** keys, const char** client)
{
    for (int i = 1; i + 1 < argc; i++) {
        const char** value = !strcmp(argv[i], "--socket")   ? socket_path
                             : !strcmp(argv[i], "--keys")   ? keys
                             : !strcmp(argv[i], "--client") ? client
                                                            : nullptr;
        if (value)
            *value = argv[++i];
    }
}

// Returns the connected socket, or -1 when nobody listens there or the host does not take the
// connection within the time-out (a created socket is left for the exit that follows to close).
// A host that stopped accepting leaves its listen queue full, where connect() would block for
// ever; on Linux the send time-out bounds that wait, and it is cleared again for the relay.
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
    return sock;
}

// A closed standard descriptor would be taken by the socket: on 0 or 1 the host's bytes would
// be echoed back to it, on 2 the messages would go into the socket. /dev/null stands in.
static void fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(1);
}

// The host's reason goes to the person's terminal: control bytes (C0, DEL, and C1 as UTF-8)
// become "?" so that the host cannot drive the terminal.
static void make_printable(char* text, int length)
{
    int kept = 0;
    for (int i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        bool c1 =
            c == 0xC2 && i + 1 < length && (unsigned char)text[i + 1] >= 0x80 && (unsigned char)text[i + 1] <= 0x9F;
        if (c1)
            i++;
        text[kept++] = (c < 0x20 || c == 0x7F || c1) ? '?' : (char)c;
    }
    text[kept] = '\0';
}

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
    const char *socket_path = nullptr, *keys = nullptr, *client = nullptr;
    char line[1024];

    fill_standard_descriptors();
    if (argc < 2) {
        signal(SIGPIPE, SIG_IGN);
        die(2, msg_no_client);
    }
    parse_options(argc, argv, &socket_path, &keys, &client);
    signal(SIGPIPE, SIG_IGN);
    if (!valid_client(client))
        die(2, msg_no_client);
    // An empty path would name the abstract namespace, where any local user may listen.
    if (!socket_path || !*socket_path || !keys)
        die(2, msg_no_path);

    int length = snprintf(line, sizeof line, "%s/%s", keys, client);
    if (length < 0 || length > 1023 || !load_key(line))
        die(1, msg_bad_key);
    if (strlen(socket_path) >= 104)
        die(1, msg_long_socket);
    int sock = connect_to(socket_path);
    if (sock < 0)
        die(1, msg_not_open);
    uid_t uid;
    if (!peer_uid(sock, &uid) || uid != geteuid()) {
        close(sock);
        die(1, msg_foreign_peer);
    }

    length = snprintf(hello_line, sizeof hello_line,
                      "{\"type\":\"bridge_hello\",\"client\":\"%s\",\"key\":\"%s\",\"pid\":%d}\n", client, key_copy,
                      (int)getpid());
    explicit_bzero(key_copy, sizeof key_copy);
    int sent = write_all(sock, hello_line, (size_t)length);
    forget_key();
    if (sent != 0)
        die(1, msg_hung_up);

    int reply_length = read_reply(sock, line);
    if (reply_length < 0)
        die(1, msg_no_answer);
    if (reply_length == 2 && !memcmp(line, "OK", 2)) {
        relay(0, 1, sock);
        return 0;
    }
    close(sock);
    if (reply_length >= 4 && !memcmp(line, "ERR ", 4)) {
        make_printable(line + 4, reply_length - 4);
        die(1, line + 4, "Krelvo Ulmora từ chối kết nối: %s\n");
    }
    die(1, msg_odd_answer);
}
