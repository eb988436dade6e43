#pragma once

// A plain X11 top-level window that a plug-in editor can be embedded into,
// with a screenshot of its contents as a PNG file.

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

namespace claphost
{
class HostWindow
{
public:
    // Opens the display named by $DISPLAY; isOpen() is false when there is none.
    HostWindow (uint32_t width, uint32_t height);
    ~HostWindow();

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    bool isOpen() const { return display != nullptr; }
    unsigned long id() const { return window; }

    void resize (uint32_t width, uint32_t height);
    // Handles pending events of our own connection (exposure, configure).
    void processEvents();
    // Number of X children of the window: an embedded editor adds one.
    int childCount() const;
    // Writes the window's pixels as an RGB PNG; false when it cannot.
    bool screenshot (const std::string& pngPath) const;
    // The share of pixels that differ from the window's background colour.
    double nonBackgroundShare() const;

    // Synthetic pointer input (XTEST), in window coordinates.
    void movePointer (int x, int y);
    void pressButton (bool down);

    // Must run before any other X call in the process.
    static void prepareThreads();

private:
    ::_XDisplay* display = nullptr;
    unsigned long window = 0;
};

// An 8-bit RGB image, rows of width * 3 bytes.
struct Pixels
{
    std::vector<uint8_t> rgb;
    uint32_t width = 0, height = 0;
};

// A region of an X drawable (a window, or the root window for the screen);
// empty when it cannot be read.
Pixels grabPixels (::_XDisplay* display, unsigned long drawable, int x, int y, uint32_t width, uint32_t height);

// Writes an 8-bit RGB image (rows of width * 3 bytes) as a PNG file.
bool writePng (const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height);
} // namespace claphost
