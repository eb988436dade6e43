#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace vorla::ui
{
// A finished picture of the canvas, made by the render thread and shown by the window.
struct Picture
{
    juce::Image composite;                  // RGB: the canvas at the physical scale limited to 1..2
    juce::Image window;                     // ARGB: the window's own pixels, as the canvas paints them over cleared
                                            // ones (invalid at a scale below 1, or where the framework must draw them)
    bool stretched = false;                 // the window's pixels are the composite stretched (above scale 2)
    float physicalScale = 0.0f;             // the window's physical scale it was made for
    juce::RectangleList<int> changedArea;   // canvas units: where it differs from the picture before it
    juce::RectangleList<int> changedPixels; // the window's pixels that differ from the picture before it
    uint64_t request = 0;                   // the serial of the request it was made from
    uint64_t serial = 0;                    // the renderer's count of pictures, this one included; 0: none yet
};
} // namespace vorla::ui
