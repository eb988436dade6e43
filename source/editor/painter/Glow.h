#pragma once

#include "editor/painter/DirtyTiles.h"
#include "engine/blocks/Builds.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

// The glow's arithmetic: a field of one cell per canvas unit widened and blurred, and two
// coloured layers made from it laid over premultiplied pixels. Its loops run in a build of their
// own (engine/blocks/Builds.h), the machine's best unless one is asked for; every build gives the
// same cells, strengths and pixels.
namespace vorla::ui::glow
{
// The glow works on a fixed field of one cell per canvas unit, whatever the physical size.
constexpr int fieldWidth = 620, fieldHeight = 400, fieldSize = fieldWidth * fieldHeight;
constexpr int maxHalfWidth = 15;

using Weights = std::array<float, 2 * maxHalfWidth + 1>;

// Separable passes over a 620 x 400 field; indices outside the field repeat the edge cell.
void dilateHorizontal (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w);
void dilateVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w);
void blurHorizontal (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w);
void blurVertical (const std::vector<float>& src, std::vector<float>& dst, int n, const Weights& w);

// Widens (by spread cells, fractional at the rim) then blurs (gaussian sigma) the field in a,
// using b as scratch. The result is in a.
void spreadGlow (std::vector<float>& a, std::vector<float>& b, float spread, float sigma);

// How many cells from a changed cell spreadGlow's result can change.
int spreadReach (float spread, float sigma);

// The field's cell for an alpha of the shapes' mask: 13/255 and more is a full cell.
inline float fieldOfMask (uint8_t alpha) { return std::min ((float) alpha * 0.078431375f, 1.0f); }

// Working memory of spreadAround: a few rows of each pass at a time.
struct SpreadScratch
{
    std::vector<float> rows;
};

// spreadGlow's result for the field of a mask (fieldOfMask of each cell), made again in the
// result's cells within the given tiles only, the others kept. The passes run over bands of
// rows with the rows their taps reach, so the cells come out exactly as a whole spread's.
void spreadAround (const std::vector<uint8_t>& mask, std::vector<float>& result, float spread, float sigma,
                   DirtyTiles& cells, SpreadScratch& scratch, EngineBuild build = machineBuild());

// One coloured layer derived from the blurred field: strength c = (v * gain - bias) * 255 + 0.5,
// v sampled at the pixel's position minus the offset (canvas units).
struct GlowLayer
{
    juce::Colour colour;
    float offsetX, offsetY, gain, bias;
};

// Per-pixel strengths (0..255) of the shadow and the rim layer of one glow, rows of the
// target's width, kept so that a glow can be composed again in parts.
struct GlowStrengths
{
    std::array<std::vector<uint8_t>, 2> layer;
    int width = 0, height = 0;
};

// Working memory of the glow composite, kept by the caller so that a repeated composite
// allocates nothing.
struct GlowScratch
{
    std::array<std::vector<int>, 2> columnIndex;   // resampling tables, one per layer
    std::array<std::vector<float>, 2> columnWeight;
    std::vector<uint8_t> activeBlocks;             // blocks of field cells that can change a pixel
    std::vector<float> across;                     // field rows resampled across the target
    std::vector<uint8_t> freshRow;                 // one pixel row's strengths, as computed
    std::vector<uint8_t> markedTiles;              // the changed tiles of a row of tiles marked already
    GlowStrengths own;                             // compositeGlow's strengths
};

// The strengths of both layers for a target of width x height, resampling the field bilinearly
// to its size. With an area, only its pixels are computed; with changed, the tiles in which
// they differ from what out held are marked there.
void computeGlowStrengths (int width, int height, const std::vector<float>& field, const GlowLayer& shadow,
                           const GlowLayer& rim, GlowScratch& scratch, DirtyTiles* area, GlowStrengths& out,
                           DirtyTiles* changed, EngineBuild build = machineBuild());

// Lays the shadow layer (skipped when its colour is transparent), then the rim layer, over
// premultiplied ARGB pixels at the given strengths. With an area, only its pixels are touched;
// the target may hold only the rows from firstRow on of the strengths' picture.
void blendGlow (const juce::Image::BitmapData& target, const GlowStrengths& strengths, juce::Colour shadow,
                juce::Colour rim, DirtyTiles* area = nullptr, int firstRow = 0, EngineBuild build = machineBuild());

// Both of the above over the whole target.
void compositeGlow (const juce::Image::BitmapData& target, const std::vector<float>& field,
                    const GlowLayer& shadow, const GlowLayer& rim,
                    GlowScratch& scratch, EngineBuild build = machineBuild());
} // namespace vorla::ui::glow
