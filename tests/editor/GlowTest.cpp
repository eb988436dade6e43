/*
 * Checks the glow's steps against plain formulas on the fixed field of fieldWidth by fieldHeight
 * cells. spreadGlow dilates the field by taking a weighted maximum along rows and then columns,
 * and blurs it with a normalised Gaussian the same way. spreadAround redoes that spread only near
 * marked tiles. computeGlowStrengths turns the field into two per-pixel layers, and compositeGlow
 * blends a shadow and then a rim over an image. The GlowBuild tests run once for each build this
 * processor supports, and each must match the plain results exactly, bit for bit.
 */
#include "editor/painter/Glow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vorla::ui::glow;
using vorla::EngineBuild;

namespace
{
// The builds of the glow's loops this processor runs: each must give the plain formulas' results.
std::vector<EngineBuild> buildsHere()
{
    // The avx2 build is tested only where the machine reports it; the plain build is tested
    // everywhere.
    if (vorla::machineBuild() == EngineBuild::avx2)
        return { EngineBuild::plain, EngineBuild::avx2 };
    return { EngineBuild::plain };
}

std::string nameOf (const testing::TestParamInfo<EngineBuild>& build)
{
    // Gives each instantiated test a readable suffix; any build other than avx2 is named plain.
    return build.param == EngineBuild::avx2 ? "avx2" : "plain";
}

class GlowBuild : public testing::TestWithParam<EngineBuild>
{
};

class GlowField : public testing::Test
{
protected:
    // Row-major index into the field a, with no bounds check; callers keep x and y inside the
    // field.
    float& at (int x, int y) { return a[(size_t) (y * fieldWidth + x)]; }

    // An opaque filled rectangle, a full mask inside it.
    void fillRectangle (int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                at (x, y) = 1.0f;
    }

    // a holds the field being spread and b is the scratch buffer spreadGlow is handed; both start
    // all zero.
    std::vector<float> a = std::vector<float> ((size_t) fieldSize, 0.0f);
    std::vector<float> b = std::vector<float> ((size_t) fieldSize, 0.0f);
};

// A radius of 3.75 gives 4 taps each side: the inner three weigh 1 and the fourth weighs 1 - (4 -
// 3.75) = 0.75. The rectangle covers columns 100 to 139 and rows 100 to 119.
TEST_F (GlowField, CanvasRadiusDilatesThreeFullCellsAndAFractionalFourth)
{
    fillRectangle (100, 100, 140, 120);
    // With sigma 0.1, the blur has one tap each side, weighted by exp(-50) before normalising, so
    // it changes nothing within 1e-6.
    spreadGlow (a, b, 3.75f, 0.1f); // sigma 0.1: the blur leaves the dilation almost as it is

    EXPECT_NEAR (at (120, 110), 1.0f, 1.0e-6f);
    EXPECT_NEAR (at (142, 110), 1.0f, 1.0e-6f); // 3 cells out (last cell is 139)
    EXPECT_NEAR (at (143, 110), 0.75f, 1.0e-6f); // 4 out
    EXPECT_NEAR (at (144, 110), 0.0f, 1.0e-6f);
    EXPECT_NEAR (at (120, 96), 0.75f, 1.0e-6f);
    // Cell (143, 123) is 4 right and 4 below the rectangle, so the column pass takes 0.75 of the
    // row pass's 0.75, which gives 0.5625.
    EXPECT_NEAR (at (143, 123), 0.5625f, 1.0e-6f); // diagonally: both passes' outer weights
}

// A spread of 0 gives a single dilation tap of weight 1, so only the normalised blur acts. Its 8
// taps each side (ceil of 3 × 2.5) stay inside the field here, so the 100 full cells keep their
// total.
TEST_F (GlowField, BlurKeepsTheTotalAwayFromTheEdges)
{
    fillRectangle (300, 200, 310, 210);
    spreadGlow (a, b, 0.0f, 2.5f);

    double total = 0.0;
    for (float v : a)
        total += v;

    EXPECT_NEAR (total, 100.0, 1.0e-3);
    EXPECT_LT (at (305, 205), 1.0f);
    EXPECT_GT (at (312, 205), 0.0f);
}

// 40 × 0.75 = 30 is clamped to 15: 15 taps each side, the outer one weighing 1 - (15 - 15) = 1,
// and nothing at 16.
TEST_F (GlowField, WideRadiusIsCappedAtFifteenCells)
{
    fillRectangle (300, 200, 301, 201);
    spreadGlow (a, b, 40.0f * 0.75f, 0.1f);

    EXPECT_NEAR (at (315, 200), 1.0f, 1.0e-6f);
    EXPECT_NEAR (at (316, 200), 0.0f, 1.0e-6f);
}

// The column at x = 0 spans every row, so the vertical blur leaves it at 1, even at y = 0 where
// rows are clamped. Only the horizontal blur's clamped taps matter.
TEST_F (GlowField, EdgeCellsRepeat)
{
    fillRectangle (0, 0, 1, fieldHeight);
    spreadGlow (a, b, 0.0f, 2.5f);

    // Every tap left of the edge reads the edge column itself.
    double inside = 0.0, total = 0.0;
    for (int i = -8; i <= 8; ++i)
    {
        // Unnormalised Gaussian weight for sigma 2.5 (6.25 = 2.5²). Dividing by total below
        // normalises it, as the spread does.
        const double w = std::exp (-0.5 * i * i / 6.25);
        total += w;
        inside += i <= 0 ? w : 0.0;
    }

    EXPECT_NEAR (at (0, 200), inside / total, 1.0e-5);
    EXPECT_NEAR (at (0, 0), inside / total, 1.0e-5);
}

// A spread redone only around changed tiles must give the whole spread's cells exactly,
// including changes at the field's edges, where cells repeat.
TEST_F (GlowField, SpreadRedoneAroundChangedTilesEqualsAWholeSpread)
{
    // Pattern 0 writes full bytes of 255; any other pattern writes the levels 0, 7 and 14 that
    // repeat along diagonals.
    std::vector<uint8_t> mask ((size_t) fieldSize, 0);
    const auto maskRectangle = [&] (juce::Rectangle<int> r, int pattern)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                mask[(size_t) (y * fieldWidth + x)] = (uint8_t) (pattern == 0 ? 255 : ((x + y) % 3) * 7);
    };
    // Rebuilds the field from the current mask each time and returns a copy of a after a whole
    // spread, as the exact reference for spreadAround.
    const auto wholeSpread = [&]
    {
        for (size_t i = 0; i < mask.size(); ++i)
            a[i] = fieldOfMask (mask[i]);
        spreadGlow (a, b, 3.75f, 2.5f);
        return a;
    };

    maskRectangle ({ 100, 100, 40, 20 }, 0);
    maskRectangle ({ 0, 380, 30, 20 }, 0);
    std::vector<float> result;
    SpreadScratch scratch;
    vorla::ui::DirtyTiles changed;
    // Tiles of 8 cells; marking all of them makes the first spreadAround a whole spread that fills
    // result.
    changed.reset (fieldWidth, fieldHeight, 8);
    changed.markAll();
    spreadAround (mask, result, 3.75f, 2.5f, changed, scratch);
    EXPECT_TRUE (result == wholeSpread());

    changed.reset (fieldWidth, fieldHeight, 8);
    // The rectangles lie on the 8-cell grid and touch the left and bottom edges, the right edge,
    // and the top and bottom rows. result keeps the earlier spread, so only cells near these tiles
    // may be redone.
    for (const auto r : { juce::Rectangle<int> (96, 96, 24, 16), juce::Rectangle<int> (0, 376, 16, 24),
                          juce::Rectangle<int> (600, 8, 20, 8), juce::Rectangle<int> (300, 0, 8, 400) })
    {
        maskRectangle (r, 1);
        changed.mark (r);
    }
    spreadAround (mask, result, 3.75f, 2.5f, changed, scratch);
    EXPECT_TRUE (result == wholeSpread());
}

// The spread written plainly, cell by cell and tap by tap, to check the faster passes against.
std::vector<float> referenceSpread (const std::vector<uint8_t>& mask, float spread, float sigma)
{
    // Radius clamped to 0…15. The outer tap weighs 1 minus the part rounded up: for example 0.4
    // gives one tap of 0.4 each side, and 2.0 gives two taps of 1.
    const float s = std::clamp (spread, 0.0f, 15.0f);
    const int n = (int) std::ceil (s);
    std::vector<float> dilation ((size_t) (2 * n + 1));
    for (int i = -n; i <= n; ++i)
        dilation[(size_t) (i + n)] = std::abs (i) == n ? 1.0f - ((float) n - s) : 1.0f;

    // Blur reach is 3 sigma rounded up and capped at 15 taps, so sigma 20 uses 15 and sigma 0.1
    // uses 1.
    const int m = std::min ((int) std::ceil (3.0f * sigma), 15);
    std::vector<float> blur ((size_t) (2 * m + 1));
    float sum = 0.0f;
    for (int i = -m; i <= m; ++i)
        sum += blur[(size_t) (i + m)] = std::exp (-0.5f * (float) (i * i) / (sigma * sigma));
    for (auto& w : blur)
        w /= sum;

    // One separable pass: down chooses columns over rows. maximum chooses the largest weighted tap
    // (dilation) over their sum (blur). Coordinates past an edge are clamped, so edge cells
    // repeat.
    const auto pass = [] (const std::vector<float>& src, const std::vector<float>& w, bool down, bool maximum)
    {
        const int half = (int) w.size() / 2;
        std::vector<float> dst (src.size());
        for (int y = 0; y < fieldHeight; ++y)
            for (int x = 0; x < fieldWidth; ++x)
            {
                float v = 0.0f;
                for (int k = 0; k <= 2 * half; ++k)
                {
                    const int tx = down ? x : std::clamp (x + k - half, 0, fieldWidth - 1);
                    const int ty = down ? std::clamp (y + k - half, 0, fieldHeight - 1) : y;
                    const float tap = w[(size_t) k] * src[(size_t) (ty * fieldWidth + tx)];
                    v = maximum ? std::max (v, tap) : v + tap;
                }
                dst[(size_t) (y * fieldWidth + x)] = v;
            }
        return dst;
    };

    std::vector<float> field (mask.size());
    for (size_t i = 0; i < mask.size(); ++i)
        field[i] = std::min ((float) mask[i] * 0.078431375f, 1.0f);
    // Order is dilate rows, dilate columns, blur rows, blur columns; exact float equality depends
    // on keeping it.
    field = pass (pass (field, dilation, false, true), dilation, true, true);
    return pass (pass (field, blur, false, false), blur, true, false);
}

// Every level of the mask, at radii that round, clamp and barely blur, made whole and then
// again around changes at the field's corners and edges.
TEST_P (GlowBuild, SpreadEqualsThePassesWrittenPlainly)
{
    juce::Random random (7);
    std::vector<uint8_t> mask ((size_t) fieldSize, 0);
    // Random levels fill blocks of 37 by 29 cells in a diagonal pattern and leave the rest empty,
    // so edges between full and empty blocks run through the field.
    for (int y = 0; y < fieldHeight; ++y)
        for (int x = 0; x < fieldWidth; ++x)
            if ((x / 37 + y / 29) % 3 == 0)
                mask[(size_t) (y * fieldWidth + x)] = (uint8_t) random.nextInt (256);

    const struct
    {
        float spread, sigma;
    } settings[] = { { 3.75f, 2.5f }, { 0.0f, 0.1f }, { 2.0f, 1.0f }, { 0.4f, 0.7f }, { 30.0f, 20.0f } };

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (juce::String (setting.spread) + " " + juce::String (setting.sigma));

        std::vector<float> whole (mask.size()), scratch (mask.size());
        for (size_t i = 0; i < mask.size(); ++i)
            whole[i] = fieldOfMask (mask[i]);
        spreadGlow (whole, scratch, setting.spread, setting.sigma);
        EXPECT_TRUE (whole == referenceSpread (mask, setting.spread, setting.sigma));

        std::vector<float> result;
        SpreadScratch spreadScratch;
        vorla::ui::DirtyTiles changed;
        changed.reset (fieldWidth, fieldHeight, 8);
        changed.markAll();
        // The first call marks every tile and only sets up result in the tested build. The second
        // call, after the changes, is the one checked.
        spreadAround (mask, result, setting.spread, setting.sigma, changed, spreadScratch, GetParam());

        auto changedMask = mask;
        changed.reset (fieldWidth, fieldHeight, 8);
        // Changes at the top-left and bottom-right corners, in the interior, and against the right
        // edge.
        for (const auto r : { juce::Rectangle<int> (0, 0, 8, 8), juce::Rectangle<int> (612, 392, 8, 8),
                              juce::Rectangle<int> (200, 120, 40, 24), juce::Rectangle<int> (600, 160, 20, 16) })
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
                    changedMask[(size_t) (y * fieldWidth + x)] = (uint8_t) random.nextInt (256);
            changed.mark (r);
        }
        spreadAround (changedMask, result, setting.spread, setting.sigma, changed, spreadScratch, GetParam());
        EXPECT_TRUE (result == referenceSpread (changedMask, setting.spread, setting.sigma));
    }
}

// Strengths made again in an area after the field changed there must be the whole picture's,
// and exactly the tiles in which they differ from before must be marked.
TEST_P (GlowBuild, StrengthsInPartEqualTheWholeAndMarkTheTilesThatDiffer)
{
    std::vector<float> before ((size_t) fieldSize, 0.0f);
    for (int y = 0; y < fieldHeight; ++y)
        for (int x = 0; x < fieldWidth; ++x)
            if ((x / 90 + y / 70) % 3 != 0)
                before[(size_t) (y * fieldWidth + x)] = std::clamp (0.5f + 0.7f * std::sin ((float) x / 23.0f) * std::cos ((float) y / 17.0f), 0.0f, 1.0f);
    // Only the block of columns 0 to 74 and rows 150 to 189 changes, scaled by 0.8 rising to about
    // 1.02 at x = 74.
    auto after = before;
    for (int y = 150; y < 190; ++y)
        for (int x = 0; x < 75; ++x)
            after[(size_t) (y * fieldWidth + x)] *= 0.8f + 0.003f * (float) x;

    // Colour, offsets in field cells, gain and bias. The shadow is shifted by (1, 2) at gain 0.9.
    // The rim has strength 8v - 3.5, so it shows only where the field passes about 0.44.
    const GlowLayer shadow { juce::Colour (0x593b1f66), 1.0f, 2.0f, 0.9f, 0.0f };
    const GlowLayer rim { juce::Colour (0xfff0e3ff), 0.0f, 0.0f, 8.0f, 3.5f };

    // Twice the field, the field's own size, and a size whose scale is not a whole number, so
    // pixel tiles do not line up with field cells.
    for (auto size : { juce::Point<int> (1240, 800), { 620, 400 }, { 777, 333 } })
    {
        SCOPED_TRACE (size.toString());
        const float sx = (float) size.x / fieldWidth, sy = (float) size.y / fieldHeight;
        GlowScratch scratch;
        GlowStrengths old, now, whole;
        // Both whole computations use the plain build: old from the field before the change, whole
        // from the field after it.
        computeGlowStrengths (size.x, size.y, before, shadow, rim, scratch, nullptr, old, nullptr, EngineBuild::plain);
        computeGlowStrengths (size.x, size.y, after, shadow, rim, scratch, nullptr, whole, nullptr, EngineBuild::plain);

        // now starts from old and is redone only in area with the tested build. The first area
        // covers the changed block, scaled to pixels. The second covers cells that did not change,
        // so redoing them must mark no tile.
        now = old;
        vorla::ui::DirtyTiles area, changed;
        area.reset (size.x, size.y, 8);
        area.mark (juce::Rectangle<float> (0.0f, 140.0f * sy, 90.0f * sx, 60.0f * sy).getSmallestIntegerContainer());
        area.mark (juce::Rectangle<float> (300.0f * sx, 0.0f, 40.0f * sx, 30.0f * sy).getSmallestIntegerContainer());
        changed.reset (size.x, size.y, 8);
        computeGlowStrengths (size.x, size.y, after, shadow, rim, scratch, &area, now, &changed, GetParam());

        EXPECT_TRUE (now.layer == whole.layer);
        for (int ty = 0; ty < size.y; ty += 8)
            for (int tx = 0; tx < size.x; tx += 8)
            {
                // Tiles are clipped at the image's right and bottom, as 777 and 333 are not
                // multiples of 8.
                const auto tile = juce::Rectangle<int> (tx, ty, 8, 8).getIntersection ({ 0, 0, size.x, size.y });
                bool differs = false;
                for (int y = tile.getY(); y < tile.getBottom(); ++y)
                    for (int x = tile.getX(); x < tile.getRight(); ++x)
                        for (int l = 0; l < 2; ++l)
                            differs |= old.layer[(size_t) l][(size_t) (y * size.x + x)] != whole.layer[(size_t) l][(size_t) (y * size.x + x)];
                // changed must match the tiles where either layer differs, with nothing missing
                // and nothing extra.
                ASSERT_EQ (changed.touches (tile), differs) << tile.toString();
            }
    }
}

TEST (GlowComposite, ShadowAtScaleOneIsTheMaskShiftedByOneAndTwo)
{
    std::vector<float> field ((size_t) fieldSize, 0.0f);
    // One full cell at (60, 50). The image below is the field's size, so one pixel per cell and
    // the offsets shift by whole pixels.
    field[(size_t) (50 * fieldWidth + 60)] = 1.0f;

    juce::Image image (juce::Image::ARGB, fieldWidth, fieldHeight, true, juce::SoftwareImageType());
    GlowScratch scratch;
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        // The rim is transparent black, so it adds no colour and no alpha. Only the shadow, offset
        // by (1, 2), lands at (61, 52).
        compositeGlow (data, field, { juce::Colour (0xff000000), 1.0f, 2.0f, 0.9f, 0.0f },
                       { juce::Colours::transparentBlack, 0.0f, 0.0f, 8.0f, 3.5f }, scratch);
    }

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    EXPECT_EQ (data.getPixelPointer (61, 52)[3], 230); // trunc (0.9 * 255 + 0.5), then (230 * 255 + 255) >> 8
    EXPECT_EQ (data.getPixelPointer (60, 50)[3], 0);
    EXPECT_EQ (data.getPixelPointer (62, 52)[3], 0);
}

TEST (GlowComposite, TransparentShadowLeavesOnlyTheRim)
{
    std::vector<float> field ((size_t) fieldSize, 1.0f);
    // The field is all 1, so the rim's strength (8 - 3.5) × 255 caps at 255 and it fully covers
    // each pixel. The shadow is skipped because its alpha is 0.
    juce::Image image (juce::Image::ARGB, 62, 40, true, juce::SoftwareImageType());
    GlowScratch scratch;
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        compositeGlow (data, field, { juce::Colour (0x00ffffff), 1.0f, 2.0f, 0.9f, 0.0f },
                       { juce::Colour (0xff0000ff), 0.0f, 0.0f, 8.0f, 3.5f }, scratch);
    }

    // With strength 255 and alpha 255, keep is 0 and the blue channel is (255 × 255 + 255) >> 8 =
    // 255.
    EXPECT_EQ (image.getPixelAt (30, 20).getARGB(), 0xff0000ffu); // the full rim, nothing else
}
// The composite written plainly, pixel by pixel, to check the faster one against.
void referenceComposite (juce::Image& image, const std::vector<float>& field, const GlowLayer& shadow, const GlowLayer& rim)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    // Shadow first, then rim, so the rim is blended over the shadow.
    const GlowLayer* layers[2] = { &shadow, &rim };

    for (int j = 0; j < data.height; ++j)
        for (int i = 0; i < data.width; ++i)
            for (int l = 0; l < 2; ++l)
            {
                const auto& layer = *layers[l];
                // Only the shadow is skipped when transparent; a transparent rim still runs, and
                // with alpha 0 its k and colour are 0.
                if (l == 0 && layer.colour.getAlpha() == 0)
                    continue;

                // Rounded division by 255: adding 128 and then t >> 8 before the final shift gives
                // round(v / 255) for 8-bit products.
                const auto div255 = [] (uint32_t v) { const uint32_t t = v + 128; return (t + (t >> 8)) >> 8; };
                const uint32_t a = layer.colour.getAlpha();
                // Premultiplied colour in blue, green, red order, the byte order of the image's
                // pixels.
                const uint32_t p[3] = { div255 (layer.colour.getBlue() * a), div255 (layer.colour.getGreen() * a), div255 (layer.colour.getRed() * a) };

                // Pixel centre mapped onto the 620-cell row, minus the layer's offset, and clamped
                // to the field. ix stops at 618 so ix + 1 stays inside; at 619 the weight wx is 1
                // and only the last column is read.
                const float sx = std::clamp ((i + 0.5f) * 620.0f / (float) data.width - 0.5f - layer.offsetX, 0.0f, 619.0f);
                const int ix = std::min ((int) sx, 618);
                const float wx = sx - (float) ix;
                const float sy = std::clamp ((j + 0.5f) * 400.0f / (float) data.height - 0.5f - layer.offsetY, 0.0f, 399.0f);
                const int row = std::min ((int) sy, 398);
                const float wy = sy - (float) row;
                const auto m = [&] (int y, int x) { return field[(size_t) (y * 620 + x)]; };
                const float top = m (row, ix) + (m (row, ix + 1) - m (row, ix)) * wx;
                const float bottom = m (row + 1, ix) + (m (row + 1, ix + 1) - m (row + 1, ix)) * wx;
                const float v = top + (bottom - top) * wy;
                // Bilinear value times gain less bias, scaled to 0…255 and rounded by adding 0.5.
                // Negative values are skipped before the cast, and the result is capped at 255.
                const float c = (v * layer.gain - layer.bias) * 255.0f + 0.5f;
                if (c < 0.0f)
                    continue;
                const uint32_t strength = (uint32_t) std::min (c, 255.0f);
                if (strength == 0)
                    continue;

                // k is the layer's alpha scaled by strength. The source goes over the destination
                // with premultiplied channels, each product rounded by adding 255 before the
                // shift.
                const uint32_t k = (strength * a + 255) >> 8, keep = 255 - k;
                uint8_t* d = data.getPixelPointer (i, j);
                for (int ch = 0; ch < 3; ++ch)
                    d[ch] = (uint8_t) (((strength * p[ch] + 255) >> 8) + ((d[ch] * keep + 255) >> 8));
                d[3] = (uint8_t) (k + ((d[3] * keep + 255) >> 8));
            }
}

TEST_P (GlowBuild, CompositeMatchesThePixelByPixelFormula)
{
    juce::Random random (42);

    // A field like the canvas makes: empty stretches, soft slopes through every level (the
    // thresholds of both layers included) and full interiors.
    std::vector<float> field ((size_t) fieldSize, 0.0f);
    for (int y = 0; y < fieldHeight; ++y)
        for (int x = 0; x < fieldWidth; ++x)
            if ((x / 90 + y / 70) % 3 != 0)
                field[(size_t) (y * fieldWidth + x)] = std::clamp (0.5f + 0.7f * std::sin ((float) x / 23.0f) * std::cos ((float) y / 17.0f), 0.0f, 1.0f);

    const GlowLayer shadow { juce::Colour (0x593b1f66), 1.0f, 2.0f, 0.9f, 0.0f };
    const GlowLayer rim { juce::Colour (0xfff0e3ff), 0.0f, 0.0f, 8.0f, 3.5f };

    for (auto size : { juce::Point<int> (620, 400), { 1240, 800 }, { 930, 600 }, { 777, 333 } })
    {
        juce::Image expected (juce::Image::ARGB, size.x, size.y, false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData data (expected, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const auto alpha = (uint8_t) random.nextInt (256);
                    auto* d = data.getPixelPointer (x, y);
                    for (int ch = 0; ch < 3; ++ch)
                        d[ch] = (uint8_t) random.nextInt (alpha + 1);
                    d[3] = alpha;
                }
        }
        // The copy is taken before either composite, so both start from the same pixels.
        auto actual = expected.createCopy();

        referenceComposite (expected, field, shadow, rim);
        GlowScratch scratch;
        {
            const juce::Image::BitmapData data (actual, juce::Image::BitmapData::readWrite);
            compositeGlow (data, field, shadow, rim, scratch, GetParam());
        }

        const juce::Image::BitmapData a (actual, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData e (expected, juce::Image::BitmapData::readOnly);
        // Rows are compared one at a time over width × 4 bytes, as each row is reached through its
        // own line pointer.
        for (int y = 0; y < size.y; ++y)
            ASSERT_EQ (std::memcmp (a.getLinePointer (y), e.getLinePointer (y), (size_t) size.x * 4), 0)
                << size.toString() << " row " << y;
    }
}
// Instantiates every GlowBuild test once for each build from buildsHere, named by nameOf.
INSTANTIATE_TEST_SUITE_P (Builds, GlowBuild, testing::ValuesIn (buildsHere()), nameOf);
} // namespace
