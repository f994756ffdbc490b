// The floor for the relay benchmark: the barest relay between the standard streams and a Unix
// socket, a poll loop moving 64 KiB per read. Usage: relay-floor SOCKET-PATH
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

static char Buffer[65536];  // both directions; each chunk is written out before the next read

static bool moveChunk(int from, int to)
{
    ssize_t got = read(from, Buffer, sizeof Buffer);
    for (ssize_t done = 0; got > 0 && done < got;) {
        ssize_t n = write(to, Buffer + done, (size_t)(got - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return got > 0;
}

int main(int argc, char** argv)
{
    if (argc != 2 || strlen(argv[1]) >= sizeof(sockaddr_un::sun_path))
        return 2;
    signal(SIGPIPE, SIG_IGN);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, argv[1]);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0 || connect(sock, (struct sockaddr*)&address, sizeof address) != 0)
        return 1;
    struct pollfd slots[2] = {{0, POLLIN, 0}, {sock, POLLIN, 0}};
    while (poll(slots, 2, -1) > 0) {
        if (slots[0].revents && !moveChunk(0, sock))
            break;
        if (slots[1].revents && !moveChunk(sock, 1))
            break;
    }
    return 0;
}
