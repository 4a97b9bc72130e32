// The main window's stored layout as data: the window builds itself from it
// and the tests read it. Figures are pixels at normal system fonts, relative
// to the enclosing container, and are scaled by the layout scale.
#pragma once

#include <QSize>
#include <span>

class QWidget;

namespace ui::layout {

// Where the window's frame is put on the screen (not scaled).
inline constexpr int kWindowLeft = 305;
inline constexpr int kWindowTop = 240;

enum class Kind {
    Label,       // fixed size
    AutoLabel,   // sizes itself to its text; only its corner is kept
    ValueLabel,  // fixed size, right-aligned, sky-blue background
    Picture,     // drawn unscaled at the top-left corner; text: the resource
    Button,
    GroupBox,
    Radio,       // excludes the other radio buttons of its box
    Address,     // TRIPEdit
    Edit,        // one-line edit field
};

struct Control {
    const char* name;
    Kind kind;
    const char* parent;  // Panel2 or a group box above in the table
    int left, top, width, height;
    const char* text;
    const char* fontFamily = nullptr;  // nullptr: the window's font
    int fontPixels = 0;
    bool visible = true;
    bool enabled = true;
    const char* hint = nullptr;  // hover hint
};

// Every control on Panel2, parents before their children, in creation order.
std::span<const Control> controls();

// The client area's size that the window's layout needs; where the window
// is smaller (the screen has no more room) the panel scrolls. An empty size:
// the panel fills whatever the window has.
void setNeededClientSize(QWidget& window, QSize needed);

// The window sizes of the layout test are made for the two stored variants
// (1.0 and 1.25); a layout scaled further grows the large size with it, so
// nothing falls off the window's edge.
inline int windowExtent(int ruled, double scale) {
    return scale > 1.25 ? static_cast<int>(ruled * scale / 1.25 + 0.5) : ruled;
}

}  // namespace ui::layout
