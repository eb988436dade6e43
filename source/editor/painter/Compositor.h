#pragma once

#include "editor/painter/CellGrid.h"
#include "editor/painter/DirtyTiles.h"
#include "editor/painter/PictureState.h"
#include "editor/painter/TurbulenceNoise.h"
#include "engine/blocks/Builds.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorla::ui
{
// What lies behind the static layer: the palette's background, the haze picture with each cell
// shown as a cellScale x cellScale block of canvas units, and a grey grain of one noise pixel per
// device pixel, laid over them at grainOpacity.
struct Backdrop
{
    juce::Colour background;
    const juce::Image* haze = nullptr;
    float cellScale = 3.0f;
    int32_t grainSeed = 1;
    float grainOpacity = 0.08f;
};

// Puts the picture together: the static layer laid over the backdrop (premultiplied
// source-over), into the composite the window shows. Composes only where the static layer or
// an input of the backdrop changed, and says where that was. The composite is the caller's: each
// compose brings one up to date from what the last compose made.
class Compositor
{
public:
    static constexpr int tileSize = 16;

    // A new size (device pixels) and scale, and which haze cell each pixel column and row shows
    // at it: the composite is made again whole.
    void setGeometry (int width, int height, float scale, CellGridMap hazeCells);

    // From now on the next compose makes every pixel again.
    void forget() { state = PictureState::stale; }

    // A composite of the geometry's size: opaque, as the palette's backgrounds are, so an RGB
    // image, three bytes a pixel.
    juce::Image makeComposite() const;

    // Works out where the composite changes with the backdrop and the static layer's changes
    // (layerChanged: its tiles that changed since the last call), and takes the backdrop in.
    void prepare (const Backdrop& backdrop, DirtyTiles& layerChanged);

    // Makes those tiles of the composite again, from the backdrop taken in and the static layer;
    // it must hold what the last compose made elsewhere unless that is forgotten. The composite
    // is RGB, or opaque ARGB where it is the window's own pixels.
    void compose (const juce::Image& staticLayer, juce::Image& composite);

    // The tiles of the composite the last prepare found changed.
    DirtyTiles& changed() { return changedTiles; }

    // Composes with the given build of the pixel loops (engine/blocks/Builds.h) from now on: the
    // machine's best unless a test asks for another; every build makes the same pixels.
    void useBuild (EngineBuild chosen) { build = chosen; }

private:
    // One grain noise image as the premultiplied grey pixels it lays over the haze once the
    // opacity is applied, in its smallest exact form: a code per pixel, and the pixel of each code.
    // A faint grain has a few hundred such pixels at most.
    struct Grain
    {
        int32_t seed = -1;
        uint32_t opacity = 0;            // the mask's alpha byte
        std::vector<uint8_t> codes;
        std::vector<uint32_t> pixels;
        bool wide = false;               // more pixels than a byte can tell: codes hold two bytes each
    };

    Grain& grainFor (int32_t seed, uint32_t opacity);

    // Each haze cell over the background, as the backdrop shows it; the cells that changed
    // since the last call are marked (all with everything).
    void updateBackdropCells (const juce::Image* haze, juce::Colour background, bool everything);

    int width = 0, height = 0;
    float scale = 0.0f;
    CellGridMap cells;
    std::vector<int> cellColumnStart, cellRowStart; // the first pixel column and row of each cell column and row
    std::array<Grain, 8> grains;                    // slot = seed & 7
    std::vector<uint32_t> hazeShown;                // the haze picture's pixels as composed
    int hazeColumns = 0, hazeRows = 0;
    std::vector<uint32_t> backdropCells;            // rows of hazeColumns + 1 cells, the last the background; one more such row
    std::vector<int> cellOfColumn;                  // each pixel column's cell in such a row
    std::vector<uint32_t> backdropRow;              // one span's backdrop pixels
    juce::Colour backgroundShown;
    int32_t grainShown = -1;
    uint32_t opacityShown = 0;
    PictureState state = PictureState::stale;       // shown: the composite shows the inputs above
    DirtyTiles changedTiles;
    EngineBuild build = machineBuild();
};
} // namespace vorla::ui
