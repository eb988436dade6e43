#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace vorla::ui
{
// The editor's own road to the native window it lies in, behind an interface of our own: whether
// the window is on the screen at all, and a finished picture's pixels copied into it directly, so
// that the host's message thread neither paints them again nor waits for the framework's repaint.
class WindowPresenter
{
public:
    virtual ~WindowPresenter() = default;

    // Any thread: a premultiplied ARGB image, cleared or not, that show() can copy from (memory
    // the window system reads itself, where it can).
    virtual juce::Image makeImage (int width, int height) = 0;

    // Message thread: whether the native window is on the screen: shown, with every window it lies
    // in, and none of them minimised.
    virtual bool isOnScreen (void* nativeWindow) = 0;

    // Message thread: copies the area (pixels) of an image that makeImage made into the native
    // window at its top-left corner; false when it cannot, and then the caller repaints.
    virtual bool show (void* nativeWindow, const juce::Image& image, const juce::RectangleList<int>& area) = 0;

    // Message thread: returns once the window system has read what show() gave it, so that those
    // images may be written again.
    virtual void finishReading() = 0;
};

// This platform's: X11 with shared memory, or Win32's GDI; null where there is none (no display,
// or a display without shared memory).
std::unique_ptr<WindowPresenter> createWindowPresenter();
} // namespace vorla::ui
