#pragma once

#include "editor/painter/DirtyTiles.h"
#include "editor/painter/Glow.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vorla::ui
{
// Settings of the hand-drawn outline wobble.
struct WobbleParams
{
    int32_t seed = 1;         // noise seed 1..7, also the key of the noise images
    float amplitude = 6.0f;   // span of the displacement in canvas units (-amplitude/2 .. +amplitude/2)
    float frequency = 0.03f;  // base frequency of the wobble noise, cycles per canvas unit
};

struct PathStyle
{
    juce::Colour fillColour;
    bool fill = false;
    juce::Colour strokeColour;
    bool stroke = false;
    float strokeWidth = 0.0f; // canvas units; no outline unless above 0
    float opacity = 1.0f;     // multiplies both alphas; nothing is drawn unless above 0
};

struct StyledPath
{
    juce::Path path;
    PathStyle style;
};

// Everything the editor draws goes through this: paths in canvas units (620 x 400),
// turned into pixels at the target's physical resolution.
class Painter
{
public:
    virtual ~Painter() = default;

    virtual void drawBackdrop (juce::Colour background, const juce::Image& haze, float cellScale,
                               int grainSeed, float grainOpacity) = 0;
    virtual void beginWobble() = 0;
    virtual void drawPath (const juce::Path& path, const PathStyle& style) = 0;
    virtual void endWobble() = 0;
    virtual void beginGlow (juce::Colour glow, float radius, juce::Colour shadow) = 0;
    virtual void endGlow() = 0;
    virtual void drawImage (const juce::Image& image) = 0;
};

// One cached noise image, keyed by seed, size and frequency.
struct NoiseSlot
{
    juce::Image image;  // null when empty
    int32_t key = -1;   // -1 when empty
    int32_t width = 0;
    int32_t height = 0;
    float frequency = 0.0f;
};

// A solid paint as the painter applies it: the colour already carries the style's opacity.
struct ShapePaint
{
    juce::Colour colour;
    bool stroke = false;
    float strokeWidth = 0.0f;
};

struct RecordedShape
{
    juce::Path path;
    ShapePaint paint;
    int32_t glow = -1; // in a wobble layer's record: the glow group it lies in, -1 none
};

// A glow group of a wobble layer: its settings and its shapes, records[first..end-1].
struct LayerGlow
{
    juce::Colour colour, shadow;
    float radius = 0.0f;
    size_t first = 0, end = 0;
};

// What one wobble drew, in order, so that the next one can redraw only what changed.
struct LayerRecord
{
    std::vector<RecordedShape> below;  // shapes drawn on the cleared target before the wobble
    std::vector<RecordedShape> shapes; // shapes drawn into the layer
    std::vector<LayerGlow> glows;
    int32_t width = 0, height = 0;
    float scale = 0.0f;
    bool valid = false; // the layer, the groups' glow pixels and wobbleOutput are what it drew
};

// One glow group's mask (620 x 400), the field made from it, that field widened and blurred,
// and the strengths of its glow at the target's pixels.
struct GlowGroupPixels
{
    std::vector<uint8_t> mask;
    std::vector<float> field;
    glow::SpreadPasses spread;
    glow::GlowStrengths strengths;
    DirtyTiles changedCells; // the cells of the mask to draw again
    DirtyTiles reach;        // the pixels whose strengths may change
};

// What is expensive to make, kept between painters. Used by one painter at a time.
struct PainterCache
{
    std::array<NoiseSlot, 8> grainSlots;     // slot = key & 7
    std::array<NoiseSlot, 8> wobbleSlots;    // slot = key & 7
    juce::Image layerSurface;                // wobble layer, size of the latest target
    LayerRecord layerRecord;                 // what the layer and wobbleOutput hold
    LayerRecord nextRecord;                  // what the open painter draws
    std::vector<GlowGroupPixels> layerGlows; // one per glow group of layerRecord
    juce::Image wobbleOutput;                // the target as the last recorded wobble left it
    juce::Image belowPixels;                 // a cleared target with just belowShapes drawn
    std::vector<RecordedShape> belowShapes;
    float belowScale = 0.0f;
    DirtyTiles layerTiles, targetTiles;      // what changed in the layer, and in the target
    juce::Image layerScratch;                // a wobble layer redrawn in part
    std::vector<uint8_t> maskScratch;        // scratch: a glow mask drawn in part
    std::vector<RecordedShape> pendingShapes; // shapes of the open glow group, in drawing order
    std::vector<uint8_t> glowMask;           // 620 x 400 alpha mask, made on the first glow
    std::vector<float> glowA, glowB;         // 620 x 400 fields, row-major
    glow::GlowScratch glowScratch;           // the glow composite's working memory
    std::vector<uint8_t> occupancy;          // which blocks of pixels the wobble can change
    std::vector<uint8_t> layerRowsNeeded;    // layer rows within the wobble's reach of a row to compose
    std::vector<uint8_t> nearBlocks, activeBlocks; // per block of one wobble row: within reach vertically, in all

    // Where each target pixel of the wobble reads the layer (-1: nowhere), for one noise image,
    // amplitude and layer geometry: the seed changes every 500 ms, the layer every 100 ms.
    std::vector<int32_t> wobbleSource;
    juce::Image wobbleSourceNoise;           // the noise image the table was made from
    float wobbleSourceAmplitude = 0.0f;
    int32_t wobbleSourceStride = 0;          // layer pixels per row

    // The latest backdrop (background, haze picture and grain) and what it was made from: in
    // silence the haze picture stands still and the grain changes with the seed every 500 ms.
    juce::Image backdrop;
    juce::Image backdropGrain;               // the grain noise image it was made with
    std::vector<uint8_t> backdropHaze;       // the haze picture's pixels, row by row
    juce::Colour backdropBackground;
    float backdropCellScale = 0.0f;
    float backdropGrainOpacity = 0.0f;
    float backdropScale = 0.0f;
    uint32_t backdropCount = 0;              // backdrops kept so far

    // The target of the last wobble, while it holds just what that wobble left, and the number
    // of wobbles ended: targetTiles hold all that the last one changed on that target.
    juce::Image wobbleTarget;
    uint32_t wobbleCount = 0;

    // The last composite (a kept backdrop with wobbleTarget drawn over it), while it holds just
    // that, and the backdrop and wobble it shows.
    juce::Image composite;
    uint32_t compositeBackdropCount = 0, compositeWobbleCount = 0;
    DirtyTiles compositeTiles;               // the tiles in which that composite changed its target
};
} // namespace vorla::ui
