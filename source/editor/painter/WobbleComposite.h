#pragma once

#include "editor/painter/DirtyTiles.h"
#include "editor/painter/SparseImage.h"
#include "editor/painter/TurbulenceNoise.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The wobble's last step: the layer laid over the base through the displacement of a noise.
namespace vorla::ui
{
// The wobble noise of the current seed at one target size, made where the wobble needs it (a run
// of blocks at a time) and kept as the bytes the displacement reads: premultiplied red, green and
// alpha, each in a plane of its own. A new seed (every 500 ms) starts afresh: the noise is quicker
// to make again than seven seeds' worth is to keep.
class WobbleNoise
{
public:
    static constexpr int blockSize = 32;

    // Forgets the noise when the size, scale or frequency changes.
    void setGeometry (int width, int height, float scale, float frequency);

    // Forgets the noise of another seed.
    void useSeed (int32_t seed);

    // Notes that the noise of an area is needed: the blocks it touches are made by makeNeeded.
    void need (juce::Rectangle<int> area);
    void makeNeeded();

    // The red, green and alpha bytes from pixel x of row y on, made already; a row may be read up
    // to three bytes past its end.
    struct Row
    {
        const uint8_t *red, *green, *alpha;
    };
    Row at (int x, int y) const;

private:
    int32_t seedShown = -1;
    std::unique_ptr<TurbulenceNoise> lattice;
    std::vector<uint8_t> planes;       // red, green, alpha; width x height each
    std::vector<uint8_t> made, needed; // per block
    int width = 0, height = 0, columns = 0, rows = 0;
    float scale = 0.0f, frequency = 0.0f;
};

// For each pixel of the tiles: the target gets the base's pixel, then the layer's pixel that the
// noise points to (displaced by its unpremultiplied red and green, up to half the amplitude either
// way, device pixels), laid over it, premultiplied source-over; none where that falls outside the
// layer or is transparent. content (per tile of the layer, the tiles' size): the box around what
// the layer holds there (empty: nothing); a tile with nothing within reach just gets the base.
// same (when given): marks the tiles whose pixels came out as the target held them. Either build
// gives the same pixels.
void composeWobble (const juce::Image::BitmapData& target, const SparseImage& base,
                    const juce::Image::BitmapData& layer, const std::vector<juce::Rectangle<int>>& content, WobbleNoise& noise,
                    int32_t seed, float amplitude, DirtyTiles& tiles, DirtyTiles* same = nullptr,
                    EngineBuild build = machineBuild());

// How far (device pixels) the wobble of an amplitude moves a pixel, at most.
int wobbleReach (float amplitude);
} // namespace vorla::ui
