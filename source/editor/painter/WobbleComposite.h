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
// The wobble noise of the current seed at one target size, made a block at a time where the
// wobble needs it and kept as the bytes the displacement reads: premultiplied red, green and
// alpha. A new seed (every 500 ms) starts afresh: the noise is quicker to make again than seven
// seeds' worth is to keep.
class WobbleNoise
{
public:
    static constexpr int blockSize = 32;

    // Forgets every block when the size, scale or frequency changes.
    void setGeometry (int width, int height, float scale, float frequency);

    // The red, green and alpha planes (blockSize x blockSize bytes each) of a block, made on first use.
    const uint8_t* block (int32_t seed, int blockX, int blockY);

private:
    int32_t seedShown = -1;
    std::unique_ptr<TurbulenceNoise> lattice;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<uint32_t> rendered; // one block as the noise renders it
    int width = 0, height = 0, columns = 0, rows = 0;
    float scale = 0.0f, frequency = 0.0f;
};

// For each pixel of the tiles: the target gets the base's pixel, then the layer's pixel that the
// noise points to (displaced by its unpremultiplied red and green, up to half the amplitude either
// way, device pixels), laid over it, premultiplied source-over; none where that falls outside the
// layer or is transparent. occupied (per tile of the layer, the tiles' size): whether the layer has
// anything there; a tile with nothing within reach just gets the base.
void composeWobble (const juce::Image::BitmapData& target, const SparseImage& base,
                    const juce::Image::BitmapData& layer, const std::vector<uint8_t>& occupied, WobbleNoise& noise,
                    int32_t seed, float amplitude, DirtyTiles& tiles);

// How far (device pixels) the wobble of an amplitude moves a pixel, at most.
int wobbleReach (float amplitude);
} // namespace vorla::ui
