#pragma once

#include "blocks/Builds.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace vorla::ui
{
// The Perlin noise of the SVG 1.1 turbulence filter (its published reference algorithm):
// a seeded lattice of 256 points with one set of unit gradients per colour channel.
class TurbulenceNoise
{
public:
    explicit TurbulenceNoise (int32_t seed);

    // Fractal noise (type fractalNoise, no stitching) of all four channels at a point:
    // the octave sum of noise2 / 2^octave, mapped by (sum + 1) / 2 and clamped to 0..1.
    // Unpremultiplied red, green, blue, alpha.
    std::array<float, 4> fractalNoise (double x, double y, double baseFrequencyX,
                                       double baseFrequencyY, int octaves) const noexcept;

    // Where a coordinate (already times the octave's frequency) falls on the lattice. A picture
    // sampled on a grid finds it once per column and once per row, not once per pixel.
    struct LatticeAxis
    {
        int b0, b1;     // the lattice cells on either side
        float r0, r1;   // the distances to them
        float s;        // the smoothed fraction
    };

    static LatticeAxis latticeAxis (double v) noexcept;

    // Adds one octave's noise2 / ratio to each channel of sum.
    void addOctave (std::array<float, 4>& sum, const LatticeAxis& x, const LatticeAxis& y, float ratio) const noexcept;

    // The (sum + 1) / 2 mapping, clamped to 0..1.
    static void finish (std::array<float, 4>& sum) noexcept;

    // One lattice cell of a row, for noise at every point of it: the cell's gradients and the
    // parts that depend on the row alone, worked out once.
    struct Cell
    {
        int b0 = -1;                        // the cell across; -1 when none yet
        std::array<std::array<float, 4>, 4> gradientX {}, rowTerm {}; // corners 00, 10, 01, 11
        float sy = 0.0f;
    };

    void enterCell (Cell& cell, const LatticeAxis& x, const LatticeAxis& y) const noexcept;

    // The lattice points at the corners of a cell (00, 10, 01, 11), and their gradients, the four
    // channels side by side.
    std::array<size_t, 4> corners (const LatticeAxis& x, const LatticeAxis& y) const noexcept;
    const std::array<float, 4>& gradientXAt (size_t point) const noexcept { return gradientX[point]; }
    const std::array<float, 4>& gradientYAt (size_t point) const noexcept { return gradientY[point]; }

private:
    static constexpr int latticeSize = 256;

    std::array<int, latticeSize + latticeSize + 2> latticeSelector {};
    // The unit gradients, x and y apart, the four channels side by side: noise of all four
    // channels goes at once.
    alignas (16) std::array<std::array<float, 4>, latticeSize + latticeSize + 2> gradientX {};
    alignas (16) std::array<std::array<float, 4>, latticeSize + latticeSize + 2> gradientY {};
};

// The saturation-0 colour matrix: every channel becomes the luminance (weights 0.213, 0.715,
// 0.072) of the unpremultiplied colour; alpha is kept.
inline void desaturate (std::array<float, 4>& rgba) noexcept
{
    const float y = 0.213f * rgba[0] + 0.715f * rgba[1] + 0.072f * rgba[2];
    rgba[0] = rgba[1] = rgba[2] = y;
}

// Fills out (rows of stride words) with fractal noise of 2 octaves, premultiplied ARGB (alpha in
// the top byte), for the device pixels of an area, each sampled at its centre in canvas units
// (device / scale), so the pattern is the same at every scale. Pixels whose centre lies outside
// the canvas stay transparent. grey: through the saturation-0 colour matrix. Either build gives
// the same bytes.
void renderFractalNoise (const TurbulenceNoise& noise, juce::Rectangle<int> area, float scale, float canvasWidth,
                         float canvasHeight, float frequency, bool grey, uint32_t* out, size_t stride,
                         EngineBuild build = machineBuild());

// Three planes of bytes, rows of stride bytes each.
struct NoisePlanes
{
    uint8_t* red;
    uint8_t* green;
    uint8_t* alpha;
    size_t stride;
};

// The red, green and alpha bytes of renderFractalNoise's pixels (not grey), each channel in a
// plane of its own, without working out blue.
void renderFractalNoisePlanes (const TurbulenceNoise& noise, juce::Rectangle<int> area, float scale, float canvasWidth,
                               float canvasHeight, float frequency, const NoisePlanes& out, EngineBuild build = machineBuild());
} // namespace vorla::ui
