#pragma once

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

    // out[i] = fractalNoise (x[i], y[i], z, octaves, gain) for i < count.
    void fractalNoise (const float* x, const float* y, size_t count, float z, int octaves, float gain, float* out);

private:
    // One octave's valueNoise3 at the points in xs, ys, times weight, added to sum.
    void addOctave (size_t count, float z, float weight, float* sum);

    std::vector<float> xs, ys;
    std::vector<float> table;   // lattice values over the box the points need, both depths
    std::vector<float> corners; // the same, the eight corners of each lattice cell together
};
} // namespace vorla::ui
