#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace vorla::ui
{
// Above physical scale 2: the window's own pixels, the composite stretched as the framework
// would (see Upscaler).
struct UpscaledPicture
{
    juce::Image interior;            // RGB: the window's pixels but the last column and row
    juce::Image edgeColumn, edgeRow; // ARGB: the last column, and the last row less its last pixel

    bool isValid() const { return interior.isValid(); }
};

// A finished picture of the canvas, made by the render thread and shown by the window.
struct Picture
{
    juce::Image composite;                // RGB: the canvas at the physical scale limited to 1..2
    UpscaledPicture upscaled;             // above physical scale 2 only
    float physicalScale = 0.0f;           // the window's physical scale it was made for
    juce::RectangleList<int> changedArea; // canvas units: where it differs from the picture before it
    uint64_t request = 0;                 // the serial of the request it was made from
    uint64_t serial = 0;                  // the renderer's count of pictures, this one included; 0: none yet
};
} // namespace vorla::ui
