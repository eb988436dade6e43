#pragma once

// The editors seen and touched from outside: the X display that Wine draws
// on, the Linux module's editor as the picture to match, and measures that
// set two pictures side by side.

#include "HostWindow.h"

#include <cstdint>
#include <string>

struct _XDisplay;

namespace winetest
{
// The X display of $DISPLAY, with the pointer that XTest moves.
class Screen
{
public:
    Screen();
    ~Screen();

    Screen (const Screen&) = delete;
    Screen& operator= (const Screen&) = delete;

    bool isOpen() const { return display != nullptr; }
    ::_XDisplay* get() const { return display; }

    claphost::Pixels grab (int x, int y, uint32_t width, uint32_t height) const;
    void movePointer (int x, int y) const;
    void pressButton (bool down) const;

private:
    ::_XDisplay* display = nullptr;
};

// What the editor tests need and do not have: the Windows build, an X
// display. Empty when there is nothing missing.
std::string missingForEditors (const Screen& screen);

// The Linux vorla.clap's editor, opened in a window of this process at the
// host's scale and, given a size, resized to it by the host: its picture
// once it has run for the given time.
claphost::Pixels linuxEditorPicture (const Screen& screen, double scale, uint32_t width = 0, uint32_t height = 0,
                                     int milliseconds = 800);

// The share of pixels of exactly this colour.
double colourShare (const claphost::Pixels& picture, uint8_t r, uint8_t g, uint8_t b);

// Mean difference of the two pictures' 8 x 8 blocks, 0..255: the haze
// animation and the outlines' wobble move a little between any two moments,
// the layout, colours and text do not. Two moments of the same editor differ
// by about 1; a picture whose one half is left over from another size, by
// about 9.
double blockDifference (const claphost::Pixels& a, const claphost::Pixels& b);
constexpr double sameEditorPicture = 4.0;

// Mean difference of neighbouring pixels' brightness: what a blur lowers.
double sharpness (const claphost::Pixels& picture);

// The picture as a window drawn at 96 dpi would show at this scale once the
// system stretched it: shrunk to its size at 96 dpi, then stretched back.
claphost::Pixels stretchedFrom96Dpi (const claphost::Pixels& picture, double scale);
} // namespace winetest
