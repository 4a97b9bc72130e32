// What the windows want of the display before the application is made.
#pragma once

namespace platform {

// Call before constructing the QApplication. On X11 the window images go to
// the server through the connection instead of shared memory: a value
// readout repainted a hundred times a second would otherwise wait for the
// server at every paint (Qt must know the server has read the shared image
// before it paints over it again), and the server and Qt's event thread
// wake for each completion. A user's own QT_XCB_NO_MITSHM is left alone.
void prepareDisplay();

}  // namespace platform
