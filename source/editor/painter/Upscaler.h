#pragma once

#include "editor/painter/DirtyTiles.h"
#include "editor/painter/PictureState.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace vorla::ui
{
// Stretches the composite to the window's own pixels when the window's physical scale is above
// the composite's, with the arithmetic of the framework's high-quality resampling of a whole
// picture (a bilinear filter on a grid of 1/256 pixel, edges repeated): the window can then be
// given a picture of its own size, made again only where the composite changed. The last column
// and row, which the picture covers only in part, are blended over the canvas's edge strips just
// as the framework blends them over the window's cleared pixels. The window's pixels are the
// caller's: each update brings them up to date from what the last update made.
class Upscaler
{
public:
    // A part of the composite that the canvas draws with the framework before the whole of it,
    // stretched over a rectangle of canvas units (its edge strips).
    struct Strip
    {
        juce::Rectangle<int> source, destination;
    };

    // For a composite of the given size drawn over an area of canvas units at a physical scale,
    // over the strips. False when the stretched picture's edges fall between pixels: the
    // framework has to draw it.
    bool setGeometry (int compositeWidth, int compositeHeight, juce::Rectangle<float> canvasArea,
                      const std::vector<Strip>& strips, float physicalScale);

    // The window's pixels the geometry stretches to.
    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // From now on the next update makes every pixel again.
    void forget() { state = PictureState::stale; }

    // Works out which of the window's pixels read a changed pixel of the composite (all after a
    // new geometry, or forget).
    void prepare (DirtyTiles& compositeChanged);

    // Makes those of the window's pixels (premultiplied ARGB, the geometry's size) again, and its
    // last column and row; it must hold what the last update made otherwise. The composite is the
    // compositor's: opaque RGB.
    void update (const juce::Image& composite, juce::Image& window);

    // The window pixels the last prepare found changed, and the edge pixels the last update did.
    DirtyTiles& changed() { return changedPixels; }

private:
    // Where one window column (or row) reads the composite: two neighbours and the weight of the
    // second in 1/256.
    struct Tap
    {
        int first, second, weight;
    };

    // How the framework lays a pixel of a picture whose area covers it only in part.
    struct Cover
    {
        enum class Kind
        {
            pixel,     // a pixel alone: blended at its level
            fullPixel, // a pixel alone, fully covered: blended at the level above full
            run        // one of a run: blended at its level, unless the level is all but full
        };

        Kind kind = Kind::run;
        int level = 255;
    };

    // One draw's pixel at the window's last column or row: where it reads the composite and how
    // it is laid over what is there.
    struct EdgeLayer
    {
        Tap column, row;
        Cover cover;
    };

    // A window column's tap as the stretch reads it: the pair of composite pixels from left on,
    // and per channel the weight of each (256 - w, then w).
    struct ColumnRead
    {
        alignas (16) uint16_t weights[8];
        int left;
    };

    static std::vector<Tap> taps (int firstHiRes, int lastHiRes, int count, int sourceSize);
    void prepareColumnReads();
    void stretch (const juce::Image::BitmapData& source, juce::Rectangle<int> area, const juce::Image::BitmapData& target);
    void makeEdges (const juce::Image::BitmapData& source, const juce::Image::BitmapData& window);

    std::vector<Tap> columns, rows;
    std::vector<ColumnRead> columnReads;
    int weightShift = 0; // 4 when every weight is a whole number of sixteenths, taken in sixteenths
    std::vector<std::vector<EdgeLayer>> edges; // the last column's pixels top down, then the last row's left to right
    std::vector<uint16_t> across[2]; // two composite rows stretched across, one window row's worth
    int acrossRow[2] = { -1, -1 };
    std::vector<uint32_t> sourcePixels; // the composite pixels of one row that an area reads, four bytes each
    int width = 0, height = 0;          // the window's pixels
    int sourceWidth = 0, sourceHeight = 0;
    PictureState state = PictureState::stale;
    DirtyTiles changedPixels;
};
} // namespace vorla::ui
