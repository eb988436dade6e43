#pragma once

#include "editor/painter/DirtyTiles.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace vorla::ui
{
// Stretches the composite to the window's own pixels when the window's physical scale is above
// the composite's, with the arithmetic of the framework's high-quality resampling of a whole
// picture (a bilinear filter on a grid of 1/256 pixel, edges repeated): the window can then be
// given a picture of its own size, made again only where the composite changed. The last column
// and row, which the framework blends over what lies under them, are not the framework's.
class Upscaler
{
public:
    // For a composite of the given size drawn over an area of canvas units at a physical scale.
    // False when the stretched picture's edges fall between pixels: the framework has to draw it.
    bool setGeometry (int compositeWidth, int compositeHeight, juce::Rectangle<float> canvasArea, float physicalScale);

    // Makes the window's pixels again wherever they read a changed pixel of the composite (all
    // after a new geometry).
    void update (const juce::Image& composite, DirtyTiles& compositeChanged);

    const juce::Image& picture() const { return image; }

    // The window pixels the last update made again.
    DirtyTiles& changed() { return changedPixels; }

private:
    // Where one window column (or row) reads the composite: two neighbours and the weight of the
    // second in 1/256.
    struct Tap
    {
        int first, second, weight;
    };

    static std::vector<Tap> taps (int firstHiRes, int lastHiRes, int count, int sourceSize);
    void stretch (const juce::Image::BitmapData& source, juce::Rectangle<int> area);

    std::vector<Tap> columns, rows;
    std::vector<uint16_t> across[2]; // two composite rows stretched across, one window row's worth
    int acrossRow[2] = { -1, -1 };
    juce::Image image;
    int sourceWidth = 0, sourceHeight = 0;
    bool stale = true; // the picture shows nothing to build on
    DirtyTiles changedPixels;
};
} // namespace vorla::ui
