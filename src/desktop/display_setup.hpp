// What the windows want of the display before the application is made.
#pragma once

#include <thread>

namespace platform {

// Call before constructing the QApplication. On X11 the window images go to
// the server through the connection instead of shared memory: a value
// readout repainted a hundred times a second would otherwise wait for the
// server at every paint (Qt must know the server has read the shared image
// before it paints over it again), and the server and Qt's event thread
// wake for each completion.
// The GUI thread waits in Qt's own poll loop instead of GLib's, which at
// every wake of the poll prepares and checks each of its sources: a few per
// cent of the window's CPU per request.
// A user's own QT_XCB_NO_MITSHM or QT_NO_GLIB is left alone.
void prepareDisplay();

// Call once the QApplication is made. Programs started from the window get
// the environment as it was; and where the GUI thread has no GLib loop,
// dialogs are Qt's own: a GTK file dialog needs that loop to run, and would
// sit frozen without it.
void settleDisplay();

// Reads the system's font configuration (its files and font caches) on a
// thread of its own. Made before the QApplication, which meanwhile connects
// to the display, so the window's first text does not wait for fontconfig.
// wait() before the first text; the destructor waits as well. Where there
// is no fontconfig, or no thread to be had, Qt reads it when first needed.
class FontConfigReader {
public:
    FontConfigReader();
    ~FontConfigReader();
    FontConfigReader(const FontConfigReader&) = delete;
    FontConfigReader& operator=(const FontConfigReader&) = delete;

    void wait();

private:
    std::thread thread_;
};

}  // namespace platform
