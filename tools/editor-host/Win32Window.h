#pragma once

// A plain Win32 top-level window that a plug-in editor can be embedded into:
// borderless, so its client area is the whole window and lies at a known
// place on the screen (under Wine, on the X display).

#include <cstdint>

struct HWND__;

namespace editorhost
{
struct Bounds
{
    int x = 0, y = 0, width = 0, height = 0;
};

class Win32Window
{
public:
    Win32Window (int x, int y, uint32_t width, uint32_t height);
    ~Win32Window();

    Win32Window (const Win32Window&) = delete;
    Win32Window& operator= (const Win32Window&) = delete;

    void* handle() const { return window; }

    // The client area's size, keeping its place on the screen.
    void setClientSize (uint32_t width, uint32_t height);
    // Shows or hides the window, as a host hides its window.
    void setShown (bool shown);
    // The client area on the screen.
    Bounds screenBounds() const;

    // Number of child windows: an embedded editor adds one.
    int childCount() const;
    // The first child window's bounds in the client area's coordinates.
    bool childBounds (Bounds& bounds) const;

private:
    ::HWND__* window = nullptr;
};
} // namespace editorhost
