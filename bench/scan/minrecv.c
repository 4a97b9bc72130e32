/* The floor of the scan benchmark: one scan pass with nothing else. Sends
 * the ListIdentity broadcast once from an ephemeral UDP port, then for --ms
 * milliseconds takes every answer, keeps one row (address and product name)
 * per answering address, in arrival order, and prints one JSON object: rows,
 * answers, the CPU time of the pass (CLOCK_PROCESS_CPUTIME_ID from just before
 * the send) and the time from the send to the last new row. Plain C, libc
 * alone.
 *
 *   minrecv BROADCAST [--port N] [--ms MS]
 *
 * Run it only inside the lab's namespaces. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_ROWS 4096
#define TABLE 8192 /* a power of two, above MAX_ROWS */

struct row {
    uint32_t addr;
    char name[33];
};

static struct row rows[MAX_ROWS];
static int table[TABLE]; /* row index + 1, 0 when free */

static double now(clockid_t c) {
    struct timespec ts;
    clock_gettime(c, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: minrecv BROADCAST [--port N] [--ms MS]\n");
        return 2;
    }
    int port = 44818, ms = 3000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--port") == 0) port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--ms") == 0) ms = atoi(argv[i + 1]);
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
        perror("minrecv: socket");
        return 1;
    }
    const uint8_t request[24] = {0x63};
    const double cpu0 = now(CLOCK_PROCESS_CPUTIME_ID);
    const double t0 = now(CLOCK_MONOTONIC);
    if (sendto(fd, request, sizeof request, 0, (struct sockaddr*)&to, sizeof to) != (ssize_t)sizeof request) {
        perror("minrecv: sendto");
        return 1;
    }
    const double end = t0 + ms / 1000.0;
    int n = 0;
    long answers = 0;
    double lastRow = 0;
    uint8_t buf[1500];
    for (;;) {
        const double t = now(CLOCK_MONOTONIC);
        if (t >= end) break;
        struct pollfd p = {fd, POLLIN, 0};
        int left = (int)((end - t) * 1000.0) + 1;
        if (poll(&p, 1, left) < 0 && errno != EINTR) break;
        for (;;) {
            struct sockaddr_in from;
            socklen_t len = sizeof from;
            ssize_t k = recvfrom(fd, buf, sizeof buf, 0, (struct sockaddr*)&from, &len);
            if (k < 0) break;
            /* Header, item count, item type and length; the name's length at 32 of the item. */
            if (k < 30 + 33 || buf[0] != 0x63 || 30 + 33 + buf[30 + 32] > k) continue;
            ++answers;
            const uint32_t a = from.sin_addr.s_addr;
            unsigned h = (a * 2654435761u) & (TABLE - 1);
            while (table[h] && rows[table[h] - 1].addr != a) h = (h + 1) & (TABLE - 1);
            if (table[h] || n == MAX_ROWS) continue;
            const int nameLen = buf[30 + 32] < 32 ? buf[30 + 32] : 32;
            rows[n].addr = a;
            memcpy(rows[n].name, buf + 30 + 33, (size_t)nameLen);
            rows[n].name[nameLen] = 0;
            table[h] = ++n;
            lastRow = now(CLOCK_MONOTONIC) - t0;
        }
    }
    const double cpu = now(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    printf("{\"rows\":%d,\"answers\":%ld,\"cpu_s\":%.6f,\"last_row_ms\":%.1f}\n", n, answers, cpu, lastRow * 1000.0);
    close(fd);
    return 0;
}
