#pragma once

#include "editor/painter/Glow.h"
#include "engine/blocks/Builds.h"

#include <cstdint>

// The glow's inner loops, compiled for each build of the arithmetic (engine/blocks/Builds.h):
// four lanes (SSE2) for any x86-64 processor, eight (AVX2) where the processor has them. Every
// lane does the same operations in the same order, with no fused multiply-adds, so both builds
// give the same cells, strengths and pixels.
namespace vorla::ui::glow
{
// A colour premultiplied by its alpha, one channel a word.
struct Premultiplied
{
    uint32_t b, g, r, a;
};

struct Kernels
{
    // out[x] for x in [first, end): the larger (maxTaps) or the sum (sumTaps) of
    // taps[k][x] * w[k] over k = 0..2n, taken in tap order starting from 0.
    void (*maxTaps) (float* out, int first, int end, int n, const Weights& w, const float* const* taps);
    void (*sumTaps) (float* out, int first, int end, int n, const Weights& w, const float* const* taps);

    // fieldOfMask of count cells.
    void (*cellsOfMask) (const uint8_t* in, float* out, int count);

    // out[i] = in[ix] + (in[ix + 1] - in[ix]) * weights[i] with ix = indices[i], for i in
    // [first, end): a field row resampled across.
    void (*resampleAcross) (const float* in, const int* indices, const float* weights, float* out, int first, int end);

    // The strengths of pixels first..end-1 between two rows resampled across, wy of the way down:
    // c = (v * gain - bias) * 255 + 0.5 kept to 0..255 and truncated.
    void (*strengthsBetween) (const float* top, const float* bottom, float wy, float gain, float bias, uint8_t* out,
                              int first, int end);

    // From x on, past the leading blocks of bytes that a and b hold alike: where a block that
    // may differ starts, or where too few bytes before end are left for a block.
    int (*pastSameBlocks) (const uint8_t* a, const uint8_t* b, int x, int end);

    // Lays a colour of per-pixel strength s over premultiplied pixels first..end-1 of a row:
    // channel = (s * colour + 255) / 256 + (channel * keep + 255) / 256 with keep = 255 - (s * alpha
    // + 255) / 256, kept to 8 bits. A strength of 0 leaves a pixel exactly as it was.
    void (*blendRun) (uint8_t* row, const uint8_t* strength, int first, int end, const Premultiplied& colour);
};

// The loops of a build; the plain ones where this binary has no other.
const Kernels& kernelsFor (EngineBuild build);
} // namespace vorla::ui::glow
