#pragma once

#include "editor/haze/NoiseGrid.h"
#include "engine/blocks/Builds.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorla::ui
{
struct HazeFrame;

// Hash of a lattice point to a value in -1..1.
float latticeValue (int32_t ix, int32_t iy, int32_t iz) noexcept;
// Smooth value noise in -1..1, equal to latticeValue at integer points.
float valueNoise3 (float x, float y, float z) noexcept;
// Octave sum of valueNoise3 (frequencies x2.03 across, x1.7 in z), normalised to -1..1.
float fractalNoise (float x, float y, float z, int octaves, float gain) noexcept;

// The animated picture behind the controls: 207 x 134 cells, each shown as 3 x 3 canvas units,
// rendered from where its motion (HazeMotion) stands.
class HazeField
{
public:
    static constexpr int fineColumns = 124, fineRows = 80;
    static constexpr int coarseColumns = 63, coarseRows = 41;
    static constexpr int cellColumns = 207, cellRows = 134;
    HazeField();

    // Renders the picture into image.
    void render (const HazeFrame& frame);

    // Renders with the given build's lanes (engine/blocks/Builds.h) from now on: the machine's best
    // unless a test asks for another; every build renders the same pixels.
    void useBuild (EngineBuild chosen) { build = chosen; }

    juce::Image image;

private:
    template <typename Build>
    void renderWith (const HazeFrame& frame);

    // The twinkling texture of every cell, from the twinkle's phase.
    template <typename Build>
    void renderTexture (float twinklePhase);

    // The lattice values of the texture's twinkle at the depths this render reads, hashed once
    // per depth; false when they span more depths than there are planes.
    bool prepareTexturePlanes (float twinklePhase);

    // The fine grid's row at the cell columns: its height, bloom and hue at each column's left and
    // right fine point, filled once for the two cell rows or so that read it.
    template <typename Build>
    const float* fineRowAtCells (int fineRow, bool withBloom);

    std::vector<float> height, bloomFine, hueFine;                        // fine grid
    std::vector<float> warpX, warpY, hueCoarse, bloomCoarse;              // coarse grid
    std::vector<float> baseNoise, cellRandom, heightCells, bloomCells, texture; // cell grid
    std::pair<float, float> cellRandomRange;                              // the lowest and highest cellRandom
    std::vector<float> cellColour;                                        // cell grid x 3: red, then green, then blue
    std::vector<float> pointX, pointY;                                    // coarse grid positions, warped
    std::vector<float> fineAtCells;                                       // two fine rows at the cell columns
    std::array<int, 2> fineAtCellsRow {};                                 // which fine row each holds, -1 for none
    std::vector<float> texturePlanes;                                     // four cell grids of lattice values
    std::array<int32_t, 4> texturePlaneDepths {};
    std::array<bool, 4> texturePlaneFilled {};
    std::array<int, cellColumns + 3> columnIndex {};                      // fine-grid column of each cell column
    std::array<float, cellColumns + 3> columnFraction {};
    std::array<int, cellRows> rowIndex {};
    std::array<float, cellRows> rowFraction {};
    NoiseGrid noiseGrid;
    EngineBuild build = machineBuild();
};
} // namespace vorla::ui
