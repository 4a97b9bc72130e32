/* The floor of the identify benchmark: what `odrim identify ADDR` asks of a
 * device, with nothing else. One TCP connection: ListIdentity, then
 * RegisterSession, then Get_Attribute_Single of the MAC address (0xF6/1/3),
 * each read blocking; prints the product name and the MAC, then closes. Plain C and POSIX sockets, libc alone.
 *
 *   minident ADDR [--port N]
 *
 * Exit 0 when all three were answered. Run it only against loopback or inside
 * the lab's namespaces. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const uint8_t kListIdentity[24] = {0x63};
static const uint8_t kRegister[28] = {0x65, 0x00, 0x04, 0x00, [24] = 1};
/* SendRRData with an unconnected Get_Attribute_Single; bytes 4..7 take the
 * session handle. */
static const uint8_t kGetMac[48] = {0x6F, 0x00, 0x18, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,
                                    'M',  'o',  'r',  'v',  'a',  'n',  't',  'a',  0,    0,    0,    0,
                                    0,    0,    0,    0,    0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xB2, 0x00, 0x08, 0x00, 0x0E, 0x03, 0x20, 0xF6, 0x24, 0x01, 0x30, 0x03};

static int fail(const char* what) {
    fprintf(stderr, "minident: %s\n", what);
    return 1;
}

static int sendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return -1;
        p += k;
        n -= (size_t)k;
    }
    return 0;
}

/* One encapsulation frame into buf (at most cap bytes); its length or -1. */
static long readFrame(int fd, uint8_t* buf, size_t cap) {
    size_t got = 0, want = 24;
    while (got < want) {
        ssize_t k = recv(fd, buf + got, want - got, 0);
        if (k <= 0) return -1;
        got += (size_t)k;
        if (got == 24) {
            want = 24u + (size_t)(buf[2] | (buf[3] << 8));
            if (want > cap) return -1;
        }
    }
    return (long)got;
}

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: minident ADDR [--port N]");
    int port = 44818;
    if (argc == 4 && strcmp(argv[2], "--port") == 0) port = atoi(argv[3]);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, argv[1], &sa.sin_addr) != 1) return fail("bad address");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) return fail("connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    uint8_t f[600];
    if (sendAll(fd, kListIdentity, sizeof kListIdentity) || readFrame(fd, f, sizeof f) < 30 + 33)
        return fail("ListIdentity");
    /* Item count, item type and length, then the identity: the name's length
     * byte at 32. */
    const uint8_t* id = f + 30;
    int nameLen = id[32];
    if (30 + 33 + nameLen > 600) return fail("ListIdentity");
    char name[256];
    memcpy(name, id + 33, (size_t)nameLen);
    name[nameLen] = 0;

    if (sendAll(fd, kRegister, sizeof kRegister) || readFrame(fd, f, sizeof f) != 28 || f[8] | f[9] | f[10] | f[11])
        return fail("RegisterSession");
    uint8_t get[sizeof kGetMac];
    memcpy(get, kGetMac, sizeof get);
    memcpy(get + 4, f + 4, 4);
    long n = 0;
    if (sendAll(fd, get, sizeof get) || (n = readFrame(fd, f, sizeof f)) < 44 + 6 || f[42] != 0)
        return fail("MAC read");
    printf("Product name:   %s\nMAC address:    %02X:%02X:%02X:%02X:%02X:%02X\n", name, f[44], f[45], f[46], f[47], f[48], f[49]);
    close(fd);
    return 0;
}
