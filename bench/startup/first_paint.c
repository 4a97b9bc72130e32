/* Preloaded into a Qt program on the X11 platform: the first image put on
 * the X server (the backing store's flush of the first paint) writes the
 * CLOCK_MONOTONIC time in nanoseconds and the CPU time the thread putting it
 * (the GUI thread) has used since exec, in nanoseconds, to the file named by
 * FIRST_PAINT_FILE, once. Every call goes on to libxcb unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef struct {
    unsigned int sequence;
} cookie_t;

static void stamp(void) {
    static int done;
    if (done) return;
    done = 1;
    struct timespec ts, cpu;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    const char* path = getenv("FIRST_PAINT_FILE");
    if (!path) return;
    char line[64];
    int n = snprintf(line, sizeof line, "%lld %lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec,
                     (long long)cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, line, (size_t)n) != n) perror("first_paint");
    close(fd);
}

cookie_t xcb_shm_put_image(void* c, uint32_t drawable, uint32_t gc, uint16_t total_width, uint16_t total_height,
                           uint16_t src_x, uint16_t src_y, uint16_t src_width, uint16_t src_height, int16_t dst_x,
                           int16_t dst_y, uint8_t depth, uint8_t format, uint8_t send_event, uint32_t shmseg,
                           uint32_t offset) {
    typedef cookie_t (*fn)(void*, uint32_t, uint32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                           int16_t, int16_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t);
    static fn next;
    if (!next) *(void**)(&next) = dlsym(RTLD_NEXT, "xcb_shm_put_image");  /* POSIX: a function pointer via void* */
    stamp();
    return next(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x, dst_y, depth,
                format, send_event, shmseg, offset);
}

cookie_t xcb_put_image(void* c, uint8_t format, uint32_t drawable, uint32_t gc, uint16_t width, uint16_t height,
                       int16_t dst_x, int16_t dst_y, uint8_t left_pad, uint8_t depth, uint32_t data_len,
                       const uint8_t* data) {
    typedef cookie_t (*fn)(void*, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, int16_t, int16_t, uint8_t,
                           uint8_t, uint32_t, const uint8_t*);
    static fn next;
    if (!next) *(void**)(&next) = dlsym(RTLD_NEXT, "xcb_put_image");  /* POSIX: a function pointer via void* */
    stamp();
    return next(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
}
