/*
 * Checks TurbulenceNoise against SvgTurbulence, a double-precision reference. The reference builds
 * a shuffled lattice selector and four channels of unit gradients from a seed, evaluates gradient
 * noise per channel, and sums two or more octaves into a 0..1 colour value. Point samples are
 * compared within a small tolerance. Whole images from renderFractalNoise and
 * renderFractalNoisePlanes must equal, bit for bit, the premultiplied per-pixel fractalNoise at
 * each pixel centre, in every build this processor runs. A last test pins desaturate's luminance
 * weights.
 */
#include "editor/painter/TurbulenceNoise.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The turbulence reference code as published with SVG 1.1, kept close to its own form
// (doubles, +4096 before truncating), to check our faster version against.
struct SvgTurbulence
{
    // BM masks lattice indices to 0..255. Tables hold BSize + BSize + 2 entries, so a selector
    // value of at most 255 plus an index of at most 255 stays in range without wrapping.
    static constexpr int BSize = 0x100, BM = 0xff, PerlinN = 0x1000;
    // Multiplier 16807 modulo 2147483647. q is m / a and r is m % a, which keeps the product in
    // random from overflowing long.
    static constexpr long RAND_m = 2147483647, RAND_a = 16807, RAND_q = 127773, RAND_r = 2836;

    int uLatticeSelector[BSize + BSize + 2];
    double fGradient[4][BSize + BSize + 2][2];

    // Maps seeds into 1..m-1. Seed 0 becomes 1, the same as seed 1; seed -3 becomes -(-3) + 1 = 4;
    // seeds above m - 1 are clamped.
    static long setupSeed (long lSeed)
    {
        if (lSeed <= 0)
            lSeed = -(lSeed % (RAND_m - 1)) + 1;
        if (lSeed > RAND_m - 1)
            lSeed = RAND_m - 1;
        return lSeed;
    }

    // Computes a * seed mod m as a*(s % q) - r*(s / q). A non-positive result is lifted by m.
    static long random (long lSeed)
    {
        long result = RAND_a * (lSeed % RAND_q) - RAND_r * (lSeed / RAND_q);
        if (result <= 0)
            result += RAND_m;
        return result;
    }

    // For each of the four channels and each of the 256 lattice points, draws two components as
    // (rand % 512 - 256) / 256, in [-1, 1), then scales them to unit length.
    explicit SvgTurbulence (long lSeed)
    {
        double s;
        int i, j, k;
        lSeed = setupSeed (lSeed);
        for (k = 0; k < 4; k++)
        {
            for (i = 0; i < BSize; i++)
            {
                uLatticeSelector[i] = i;
                for (j = 0; j < 2; j++)
                    fGradient[k][i][j] = (double) (((lSeed = random (lSeed)) % (BSize + BSize)) - BSize) / BSize;
                s = std::sqrt (fGradient[k][i][0] * fGradient[k][i][0] + fGradient[k][i][1] * fGradient[k][i][1]);
                fGradient[k][i][0] /= s;
                fGradient[k][i][1] /= s;
            }
        }
        // After the loops i equals BSize, so this swaps entries 255 down to 1, each with a random
        // position.
        while (--i)
        {
            k = uLatticeSelector[i];
            uLatticeSelector[i] = uLatticeSelector[j = (int) ((lSeed = random (lSeed)) % BSize)];
            uLatticeSelector[j] = k;
        }
        // Repeats the first BSize + 2 entries above BSize, so lookups such as i + by1 need no
        // further masking.
        for (i = 0; i < BSize + 2; i++)
        {
            uLatticeSelector[BSize + i] = uLatticeSelector[i];
            for (k = 0; k < 4; k++)
                for (j = 0; j < 2; j++)
                    fGradient[k][BSize + i][j] = fGradient[k][i][j];
        }
    }

    // Shifts the coordinate by PerlinN before truncating, masks the integer part to a cell, and
    // keeps rx0 and rx1 = rx0 - 1 as offsets from the cell's two corners. For vx = 3.3, t is
    // 4099.3, bx0 = 4099 & 255 = 3, and rx0 is about 0.3. Corner gradients are dotted with the
    // offsets and blended by the s-curve 3t² - 2t³. At a lattice point every offset that counts is
    // 0, so the result is 0.
    double noise2 (int channel, double vx, double vy) const
    {
        const auto sCurve = [] (double t) { return t * t * (3. - 2. * t); };
        const auto lerp = [] (double t, double a, double b) { return a + t * (b - a); };

        double t = vx + PerlinN;
        int bx0 = ((int) t) & BM, bx1 = (bx0 + 1) & BM;
        double rx0 = t - (int) t, rx1 = rx0 - 1.0;
        t = vy + PerlinN;
        int by0 = ((int) t) & BM, by1 = (by0 + 1) & BM;
        double ry0 = t - (int) t, ry1 = ry0 - 1.0;

        int i = uLatticeSelector[bx0], j = uLatticeSelector[bx1];
        int b00 = uLatticeSelector[i + by0], b10 = uLatticeSelector[j + by0];
        int b01 = uLatticeSelector[i + by1], b11 = uLatticeSelector[j + by1];
        double sx = sCurve (rx0), sy = sCurve (ry0);
        const double* q = fGradient[channel][b00];
        double u = rx0 * q[0] + ry0 * q[1];
        q = fGradient[channel][b10];
        double v = rx1 * q[0] + ry0 * q[1];
        double a = lerp (sx, u, v);
        q = fGradient[channel][b01];
        u = rx0 * q[0] + ry1 * q[1];
        q = fGradient[channel][b11];
        v = rx1 * q[0] + ry1 * q[1];
        double b = lerp (sx, u, v);
        return lerp (sy, a, b);
    }

    // Fractal noise of one channel, as the filter's colour value 0..1.
    double fractal (int channel, double x, double y, double fx, double fy, int octaves) const
    {
        // Each octave doubles the frequency and divides the amplitude by the same ratio. The final
        // mapping reduces to (sum + 1) / 2, clamped to 0..1.
        double sum = 0.0, ratio = 1.0;
        for (int octave = 0; octave < octaves; ++octave)
        {
            sum += noise2 (channel, x * fx * ratio, y * fy * ratio) / ratio;
            ratio *= 2;
        }
        return std::clamp ((sum * 255 + 255) / 2 / 255, 0.0, 1.0);
    }
};

TEST (TurbulenceNoise, MatchesTheSvgReference)
{
    const double points[][2] = { { 0.5, 0.5 }, { 10.25, 3.75 }, { 307.5, 199.5 }, { 619.5, 399.5 }, { 0.01, 377.3 } };

    // Seeds 0 and -3 exercise setupSeed's remapping of non-positive seeds.
    for (int seed : { 1, 2, 7, 0, -3 })
    {
        const SvgTurbulence reference (seed);
        const vorla::ui::TurbulenceNoise noise (seed);

        for (double frequency : { 0.03, 0.9 })
            for (const auto& p : points)
            {
                // Two octaves. The 2e-6 tolerance covers float results against the double
                // reference.
                const auto rgba = noise.fractalNoise (p[0], p[1], frequency, frequency, 2);
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR (rgba[(size_t) c], reference.fractal (c, p[0], p[1], frequency, frequency, 2), 2.0e-6)
                        << "seed " << seed << " f " << frequency << " at " << p[0] << ", " << p[1] << " channel " << c;
            }
    }
}

TEST (TurbulenceNoise, OneOctaveIsPlainNoiseAroundOneHalf)
{
    const SvgTurbulence reference (4);
    const vorla::ui::TurbulenceNoise noise (4);

    // At a lattice point the noise is 0, so the fractal value is exactly one half.
    const auto atLattice = noise.fractalNoise (10.0, 20.0, 1.0, 1.0, 1);
    for (float v : atLattice)
        EXPECT_FLOAT_EQ (v, 0.5f);

    // With one octave, channel 2 is exactly (noise2 + 1) / 2.
    EXPECT_NEAR (noise.fractalNoise (3.3, 4.7, 1.0, 1.0, 1)[2], (reference.noise2 (2, 3.3, 4.7) + 1) / 2, 1.0e-6);
}

TEST (TurbulenceNoise, ImageSamplesPixelCentresInCanvasUnits)
{
    // The same canvas point at scale 1 and 2 gives the same noise; colour is premultiplied.
    const auto render = [] (int w, int h, float scale)
    {
        // The image is not cleared, so any pixel the render left unwritten would show as a
        // mismatch.
        juce::Image image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        // Arguments are the area, scale, a 620 by 400 canvas, frequency 0.9, and no greying.
        vorla::ui::renderFractalNoise (vorla::ui::TurbulenceNoise (3), { 0, 0, w, h }, scale, 620.0f, 400.0f, 0.9f, false,
                                       reinterpret_cast<uint32_t*> (data.data), (size_t) (data.lineStride / 4));
        return image;
    };
    const auto one = render (62, 40, 1.0f);
    const auto two = render (124, 80, 2.0f);

    const SvgTurbulence reference (3);
    const juce::Image::BitmapData data (one, juce::Image::BitmapData::readOnly);
    // At scale 1, pixel (17, 9) has its centre at canvas (17.5, 9.5).
    const auto* p = data.getPixelPointer (17, 9);
    const double a = reference.fractal (3, 17.5, 9.5, 0.9, 0.9, 2);

    // Byte 3 is alpha, and bytes 2, 1 and 0 are red, green and blue, each multiplied by alpha. The
    // 0.51 tolerance allows for rounding to a byte.
    EXPECT_NEAR (p[3], a * 255.0, 0.51);
    EXPECT_NEAR (p[2], reference.fractal (0, 17.5, 9.5, 0.9, 0.9, 2) * a * 255.0, 0.51);
    EXPECT_NEAR (p[1], reference.fractal (1, 17.5, 9.5, 0.9, 0.9, 2) * a * 255.0, 0.51);
    EXPECT_NEAR (p[0], reference.fractal (2, 17.5, 9.5, 0.9, 0.9, 2) * a * 255.0, 0.51);

    const juce::Image::BitmapData data2 (two, juce::Image::BitmapData::readOnly);
    const auto* q = data2.getPixelPointer (3, 7); // centre (3.5, 7.5) / 2 = canvas (1.75, 3.75)
    // Only alpha is checked at scale 2, since it needs no premultiplying.
    EXPECT_NEAR (q[3], reference.fractal (3, 1.75, 3.75, 0.9, 0.9, 2) * 255.0, 0.51);
}

// The builds this machine can run: the plain one, and the AVX2 one where the processor has it.
std::vector<vorla::EngineBuild> buildsHere()
{
    if (vorla::machineBuild() == vorla::EngineBuild::avx2)
        return { vorla::EngineBuild::plain, vorla::EngineBuild::avx2 };
    return { vorla::EngineBuild::plain };
}

TEST (TurbulenceNoise, ImageIsFractalNoiseOfEachPixelCentreExactly)
{
    // Every pixel of an image is the point noise at its centre, premultiplied to bytes, bit for
    // bit, in either build: across lattice cells (eight pixels of a row in one cell, in two, or in
    // more, which go pixel by pixel), in areas that start anywhere and run over the canvas's edge.
    // The planes hold the same red, green and alpha bytes.
    struct Case
    {
        int seed;
        float frequency, scale;
        juce::Rectangle<int> area;
        bool grey;
    };
    // Several areas run past the 620 by 400 canvas once divided by scale. For example, 2470 / 4 =
    // 617.5 plus 15 / 4 ends beyond 620, and 1829 / 3 is about 609.7 with 11 more units. Scales
    // 0.5 and 0.3 make one pixel span several canvas units.
    const Case cases[] = {
        { 1, 0.03f, 2.0f, { 0, 0, 77, 9 }, false },       { 5, 0.03f, 1.0f, { 613, 395, 11, 8 }, false },
        { 3, 0.03f, 1.5f, { 35, 301, 64, 5 }, true },     { 7, 0.03f, 3.0f, { 1829, 17, 33, 4 }, false },
        { 2, 0.9f, 2.0f, { 3, 5, 41, 6 }, true },         { 4, 0.9f, 1.0f, { 0, 390, 30, 13 }, false },
        { -3, 0.9f, 4.0f, { 2470, 1595, 15, 7 }, true },  { 6, 0.45f, 1.0f, { 100, 100, 97, 3 }, false },
        { 2, 0.03f, 0.5f, { 1, 7, 309, 2 }, false },      { 3, 0.03f, 0.3f, { 0, 0, 186, 2 }, false },
    };

    for (const auto build : buildsHere())
        for (const auto& c : cases)
        {
            const vorla::ui::TurbulenceNoise noise (c.seed);
            // Each row gets three spare words filled with the marker value, so writes past the
            // area's width can be caught.
            const auto stride = (size_t) c.area.getWidth() + 3;
            std::vector<uint32_t> pixels (stride * (size_t) c.area.getHeight(), 0xdeadbeef);
            vorla::ui::renderFractalNoise (noise, c.area, c.scale, 620.0f, 400.0f, c.frequency, c.grey, pixels.data(), stride, build);
            const auto where = [&] (int x, int y)
            {
                return testing::Message() << (build == vorla::EngineBuild::avx2 ? "AVX2" : "plain") << " build, seed " << c.seed
                                          << " scale " << c.scale << " pixel " << c.area.getX() + x << ", " << c.area.getY() + y;
            };

            for (int y = 0; y < c.area.getHeight(); ++y)
                for (int x = 0; x < c.area.getWidth(); ++x)
                {
                    // The pixel centre in canvas units: at scale 1.5 and area x 35, the first
                    // centre is 35.5 / 1.5, about 23.67.
                    const double cx = (c.area.getX() + x + 0.5) / c.scale, cy = (c.area.getY() + y + 0.5) / c.scale;
                    uint32_t expected = 0;
                    // Centres outside the canvas must be left as fully transparent zero.
                    if (cx < 620.0 && cy < 400.0)
                    {
                        auto rgba = noise.fractalNoise (cx, cy, c.frequency, c.frequency, 2);
                        if (c.grey)
                            vorla::ui::desaturate (rgba);
                        const auto byte = [] (float v) { return (uint32_t) (int) (v * 255.0f + 0.5f); };
                        // Packs round-to-nearest bytes with channel 0 in bits 16-23, channel 1 in
                        // bits 8-15, channel 2 in the low byte, and alpha on top. Every channel
                        // but alpha is premultiplied in float, as the render must do to match bit
                        // for bit.
                        expected = byte (rgba[2] * rgba[3]) | byte (rgba[1] * rgba[3]) << 8 | byte (rgba[0] * rgba[3]) << 16 | byte (rgba[3]) << 24;
                    }
                    ASSERT_EQ (pixels[(size_t) y * stride + (size_t) x], expected) << where (x, y);
                }
            EXPECT_EQ (pixels[stride - 1], 0xdeadbeef) << "beyond the area's width";

            // renderFractalNoisePlanes takes no grey flag, so only colour cases are compared.
            if (c.grey)
                continue;
            // Three planes of stride times height bytes each, prefilled so that unwritten bytes
            // show.
            std::vector<uint8_t> planes (3 * stride * (size_t) c.area.getHeight(), 0xee);
            const auto plane = stride * (size_t) c.area.getHeight();
            vorla::ui::renderFractalNoisePlanes (noise, c.area, c.scale, 620.0f, 400.0f, c.frequency,
                                                 { planes.data(), planes.data() + plane, planes.data() + 2 * plane, stride }, build);
            for (int y = 0; y < c.area.getHeight(); ++y)
                for (int x = 0; x < c.area.getWidth(); ++x)
                {
                    const auto at = (size_t) y * stride + (size_t) x;
                    // The planes hold, in order, bits 16-23, bits 8-15 and bits 24-31 of the
                    // packed pixel.
                    ASSERT_EQ (planes[at], (uint8_t) (pixels[at] >> 16)) << where (x, y);
                    ASSERT_EQ (planes[plane + at], (uint8_t) (pixels[at] >> 8)) << where (x, y);
                    ASSERT_EQ (planes[2 * plane + at], (uint8_t) (pixels[at] >> 24)) << where (x, y);
                }
            // Checks the first row's last spare byte in the alpha plane.
            EXPECT_EQ (planes[2 * plane + stride - 1], 0xee) << "beyond the area's width";
        }
}

TEST (ColourMatrix, SaturationZeroTakesLuminanceAndKeepsAlpha)
{
    // Each pure channel maps to its own luminance weight, 0.213, 0.715 and 0.072, in all three
    // colour slots, and alpha passes through unchanged.
    std::array<float, 4> red { 1.0f, 0.0f, 0.0f, 0.25f }, green { 0.0f, 1.0f, 0.0f, 1.0f }, blue { 0.0f, 0.0f, 1.0f, 0.5f };
    vorla::ui::desaturate (red);
    vorla::ui::desaturate (green);
    vorla::ui::desaturate (blue);

    EXPECT_EQ (red, (std::array<float, 4> { 0.213f, 0.213f, 0.213f, 0.25f }));
    EXPECT_EQ (green, (std::array<float, 4> { 0.715f, 0.715f, 0.715f, 1.0f }));
    EXPECT_EQ (blue, (std::array<float, 4> { 0.072f, 0.072f, 0.072f, 0.5f }));
}
} // namespace
