#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace vorla::ui
{
// Some hosts leave their child window one pixel short of the plug-in window's area. This is
// the little the correction needs of the windowing system, behind an interface of our own.
class ChildWindowSystem
{
public:
    virtual ~ChildWindowSystem() = default;

    // The native window's rectangle and its parent's client rectangle, both in the parent's
    // client coordinates. False when the window is not a child window, has no parent or a
    // call fails.
    virtual bool getGeometry (void* nativeWindow, juce::Rectangle<int>& window,
                              juce::Rectangle<int>& parentClient) = 0;

    // Resizes the native window, keeping its position and stacking order.
    virtual void setSize (void* nativeWindow, int width, int height) = 0;
};

// Enlarges the window by one pixel to the right and/or bottom when exactly one pixel is
// missing to the parent's client edge there; never moves or shrinks it. Returns true when
// it resized the window.
bool closeChildWindowGap (ChildWindowSystem& system, void* nativeWindow);

// The form of this platform: Win32 on Windows, where hosts leave that pixel; none (nullptr)
// elsewhere, so the editor does nothing for it.
std::unique_ptr<ChildWindowSystem> createChildWindowSystem();
} // namespace vorla::ui
