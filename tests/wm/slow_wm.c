/* A window manager that is slow to put its frame on, for the window test.

     slow-wm LEFT RIGHT TOP BOTTOM DELAY_MS

   It announces frame extents (_NET_SUPPORTED), and frames each window the
   way a real one does under load: on the map request the frame is made at
   the place asked for and the window is put into it at the frame's corner,
   with a configure notification of that spot; only DELAY_MS later is the
   window moved into its place in the frame, the extents announced and the
   window told where it now is. In between, a program that reckons its frame
   from the window tree finds the right total on the wrong sides.

   Requests to move or size a managed window are honoured at once, by its
   window gravity: static (the client area's place) or north-west (the
   frame's). Everything else is passed on unchanged. */

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>

enum { kMaxClients = 64 };

typedef struct {
    xcb_window_t client, frame;
    int framed;         /* the window sits in its place in the frame */
    int64_t due_ms;     /* when it is put there */
} Client;

static xcb_connection_t* c;
static xcb_window_t root;
static Client clients[kMaxClients];
static int nclients;
static uint32_t left, right, top, bottom, delay_ms;
static xcb_atom_t extents_atom;

static int64_t now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

static Client* find(xcb_window_t w) {
    for (int i = 0; i < nclients; ++i)
        if (clients[i].client == w) return &clients[i];
    return NULL;
}

/* Static gravity (10) means x, y name the client area; otherwise the frame. */
static int static_gravity(xcb_window_t w) {
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), NULL);
    int result = 0;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 18 * 4) {
        const uint32_t* v = xcb_get_property_value(r);
        result = (v[0] & (1u << 9)) && v[17] == 10;
    }
    free(r);
    return result;
}

static void tell(const Client* cl) {
    /* Where the client area is on the screen now, as ICCCM asks. */
    xcb_get_geometry_reply_t* f = xcb_get_geometry_reply(c, xcb_get_geometry(c, cl->frame), NULL);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, cl->client), NULL);
    if (f && g) {
        xcb_configure_notify_event_t e;
        memset(&e, 0, sizeof e);
        e.response_type = XCB_CONFIGURE_NOTIFY;
        e.event = cl->client;
        e.window = cl->client;
        e.x = (int16_t)(f->x + g->x);
        e.y = (int16_t)(f->y + g->y);
        e.width = g->width;
        e.height = g->height;
        xcb_send_event(c, 0, cl->client, XCB_EVENT_MASK_STRUCTURE_NOTIFY, (const char*)&e);
    }
    free(f);
    free(g);
}

static void put_in_place(Client* cl) {
    const uint32_t at[] = {left, top};
    xcb_configure_window(c, cl->client, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    const uint32_t ext[] = {left, right, top, bottom};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, cl->client, extents_atom, XCB_ATOM_CARDINAL, 32, 4, ext);
    cl->framed = 1;
    tell(cl);
    xcb_flush(c);
}

static void manage(xcb_window_t w) {
    if (find(w) || nclients == kMaxClients) {
        xcb_map_window(c, w);
        return;
    }
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), NULL);
    if (!g) return;
    Client* cl = &clients[nclients++];
    cl->client = w;
    cl->framed = 0;
    cl->due_ms = now_ms() + delay_ms;
    cl->frame = xcb_generate_id(c);
    /* A new window's place is its frame's unless it asks for static gravity. */
    const int16_t fx = (int16_t)(static_gravity(w) ? g->x - (int)left : g->x);
    const int16_t fy = (int16_t)(static_gravity(w) ? g->y - (int)top : g->y);
    const uint32_t mask[] = {1, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cl->frame, root, fx, fy, (uint16_t)(g->width + left + right),
                      (uint16_t)(g->height + top + bottom), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, mask);
    const uint32_t no_border[] = {0};
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_BORDER_WIDTH, no_border);
    xcb_reparent_window(c, w, cl->frame, 0, 0);  /* at the corner, for now */
    xcb_map_window(c, w);
    xcb_map_window(c, cl->frame);
    tell(cl);
    xcb_flush(c);
    free(g);
}

static void configure(const xcb_configure_request_event_t* e) {
    Client* cl = find(e->window);
    if (!cl) {
        uint32_t values[7];
        int n = 0;
        if (e->value_mask & XCB_CONFIG_WINDOW_X) values[n++] = (uint32_t)e->x;
        if (e->value_mask & XCB_CONFIG_WINDOW_Y) values[n++] = (uint32_t)e->y;
        if (e->value_mask & XCB_CONFIG_WINDOW_WIDTH) values[n++] = e->width;
        if (e->value_mask & XCB_CONFIG_WINDOW_HEIGHT) values[n++] = e->height;
        if (e->value_mask & XCB_CONFIG_WINDOW_BORDER_WIDTH) values[n++] = e->border_width;
        if (e->value_mask & XCB_CONFIG_WINDOW_SIBLING) values[n++] = e->sibling;
        if (e->value_mask & XCB_CONFIG_WINDOW_STACK_MODE) values[n++] = e->stack_mode;
        xcb_configure_window(c, e->window, e->value_mask, values);
        xcb_flush(c);
        return;
    }
    xcb_get_geometry_reply_t* f = xcb_get_geometry_reply(c, xcb_get_geometry(c, cl->frame), NULL);
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, cl->client), NULL);
    if (f && g) {
        const int st = static_gravity(cl->client);
        int32_t fx = f->x, fy = f->y;
        uint32_t w = g->width, h = g->height;
        if (e->value_mask & XCB_CONFIG_WINDOW_X) fx = st ? e->x - (int)left : e->x;
        if (e->value_mask & XCB_CONFIG_WINDOW_Y) fy = st ? e->y - (int)top : e->y;
        if (e->value_mask & XCB_CONFIG_WINDOW_WIDTH) w = e->width;
        if (e->value_mask & XCB_CONFIG_WINDOW_HEIGHT) h = e->height;
        const uint32_t fr[] = {(uint32_t)fx, (uint32_t)fy, w + left + right, h + top + bottom};
        xcb_configure_window(c, cl->frame,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             fr);
        const uint32_t cr[] = {w, h};
        xcb_configure_window(c, cl->client, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, cr);
        tell(cl);
        xcb_flush(c);
    }
    free(f);
    free(g);
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: slow-wm LEFT RIGHT TOP BOTTOM DELAY_MS\n");
        return 2;
    }
    left = (uint32_t)atoi(argv[1]);
    right = (uint32_t)atoi(argv[2]);
    top = (uint32_t)atoi(argv[3]);
    bottom = (uint32_t)atoi(argv[4]);
    delay_ms = (uint32_t)atoi(argv[5]);
    c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "slow-wm: no display\n");
        return 1;
    }
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t events[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_generic_error_t* err = xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, events));
    if (err) {
        fprintf(stderr, "slow-wm: another window manager runs\n");
        return 1;
    }
    extents_atom = atom("_NET_FRAME_EXTENTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 1, &extents_atom);
    xcb_flush(c);
    printf("ready\n");
    fflush(stdout);

    struct pollfd pfd = {xcb_get_file_descriptor(c), POLLIN, 0};
    for (;;) {
        int64_t wait = -1;
        const int64_t now = now_ms();
        for (int i = 0; i < nclients; ++i) {
            if (clients[i].framed) continue;
            if (clients[i].due_ms <= now) {
                put_in_place(&clients[i]);
                continue;
            }
            if (wait < 0 || clients[i].due_ms - now < wait) wait = clients[i].due_ms - now;
        }
        xcb_generic_event_t* ev;
        while ((ev = xcb_poll_for_event(c))) {
            switch (ev->response_type & 0x7f) {
            case XCB_MAP_REQUEST:
                manage(((xcb_map_request_event_t*)ev)->window);
                break;
            case XCB_CONFIGURE_REQUEST:
                configure((xcb_configure_request_event_t*)ev);
                break;
            default:
                break;
            }
            free(ev);
        }
        if (xcb_connection_has_error(c)) return 0;
        poll(&pfd, 1, wait >= 0 && wait < 20 ? (int)wait : 20);  /* a window managed just now is due too */
    }
}
