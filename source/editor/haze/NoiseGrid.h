#pragma once

#include "engine/blocks/Builds.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorla::ui
{
// Fractal value noise (fractalNoise of HazeField.h) at many points that share one depth, with
// the very same values: a pass of the haze picture samples each lattice point many times over,
// so the lattice values it needs are hashed once into a table instead of eight times a sample.
class NoiseGrid
{
public:
    // Room for up to this many points, allocated here and never again.
    explicit NoiseGrid (size_t maxPoints);

    // Where the points are, across and down: filled by the caller before each fractalNoise, which
    // leaves them scaled.
    float* x() { return xs.data(); }
    float* y() { return ys.data(); }

    // out[i] = fractalNoise (x()[i], y()[i], z, octaves, gain) for i < count, in the lanes of the
    // given build (engine/blocks/Builds.h; PlainBuild or Avx2Build), which give the same values.
    template <typename Build>
    void fractalNoise (size_t count, float z, int octaves, float gain, float* out);

private:
    // One octave's valueNoise3 at the points in xs, ys, times weight, added to sum.
    template <typename Build>
    void addOctave (size_t count, float z, float weight, float* sum);

    std::vector<float> xs, ys;
    std::vector<float> table;   // lattice values over the box the points need, both depths
    std::vector<float> corners; // the same, the eight corners of each lattice cell together
};
} // namespace vorla::ui
