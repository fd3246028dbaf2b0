/* rawrecv: the floor for the peer benchmark. Receives UDP datagrams on a port and appends each to
 * a file with one write(2), nothing else: no queue, no second thread, no flush beyond write(2).
 * Takes the largest receive buffer it can get. Ends on SIGTERM or SIGINT (default action). */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int ParsePort(const char* text) {
    char* end = NULL;
    long port = strtol(text, &end, 10);
    return (end != text && *end == '\0' && port > 0 && port < 65536) ? (int)port : -1;
}

int main(int argc, char** argv) {
    if (argc != 3 || ParsePort(argv[1]) < 0) {
        fprintf(stderr,
                "Usage: rawrecv PORT FILE\n"
                "Appends every UDP datagram that arrives on 127.0.0.1:PORT to FILE.\n");
        return 2;
    }
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        fprintf(stderr, "rawrecv: cannot open %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "rawrecv: socket: %s\n", strerror(errno));
        return 1;
    }
    /* The process asks for 32,000,000 bytes; ask the same, past rmem_max when privileged. */
    int want = 32000000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int got = 0;
    socklen_t gotLength = sizeof got;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &gotLength);

    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((unsigned short)ParsePort(argv[1]));
    if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        fprintf(stderr, "rawrecv: bind to port %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    fprintf(stderr, "rawrecv: port %s, receive buffer %d bytes\n", argv[1], got);

    static unsigned char buffer[65536];
    for (;;) {
        struct sockaddr_in from;
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (struct sockaddr*)&from, &fromLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "rawrecv: recvfrom: %s\n", strerror(errno));
            return 1;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, (size_t)(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fprintf(stderr, "rawrecv: write: %s\n", strerror(errno));
                return 1;
            }
            done += w;
        }
    }
}
