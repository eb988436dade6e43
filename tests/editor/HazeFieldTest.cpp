#include "EditorTestSupport.h"

#include "editor/haze/HazeField.h"
#include "editor/haze/HazeMath.h"
#include "editor/haze/HazeMotion.h"
#include "editor/haze/NoiseGrid.h"
#include "processor/VorlaProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace vorla::ui;

namespace
{
TEST (HazeLattice, ValuesAtTheOrigin)
{
    EXPECT_EQ (latticeValue (0, 0, 0), -1.0f);
    EXPECT_EQ (valueNoise3 (0.0f, 0.0f, 0.0f), -1.0f);
}

TEST (HazeLattice, NoiseEqualsTheLatticeAtIntegerPoints)
{
    for (int i = -3; i < 4; ++i)
        EXPECT_EQ (valueNoise3 ((float) i, (float) (2 * i), (float) (5 - i)), latticeValue (i, 2 * i, 5 - i));
}

TEST (HazeLattice, OneOctaveOfFractalNoiseIsValueNoise)
{
    EXPECT_EQ (fractalNoise (1.3f, -2.7f, 0.4f, 1, 0.5f), valueNoise3 (1.3f, -2.7f, 0.4f));
    EXPECT_GE (fractalNoise (1.3f, -2.7f, 0.4f, 3, 0.5f), -1.0f);
    EXPECT_LE (fractalNoise (1.3f, -2.7f, 0.4f, 3, 0.5f), 1.0f);
}

TEST (HazeLattice, HashWrapsLikeThirtyTwoBitProducts)
{
    const auto reference = [] (int64_t ix, int64_t iy, int64_t iz)
    {
        const uint64_t mask = 0xffffffffu;
        uint64_t h = (((uint64_t) ix * 374761393u) ^ ((uint64_t) iy * 668265263u) ^ ((uint64_t) iz * 1274126177u)) & mask;
        h = ((h ^ (h >> 13)) * 1274126177u) & mask;
        h ^= h >> 16;
        return (float) ((double) h / 4294967295.0 * 2.0 - 1.0);
    };

    const int32_t values[][3] = { { INT32_MAX, INT32_MIN, 7 }, { -1, -1, -1 }, { 123456, -98765, 2147483000 }, { 206, 133, 99 } };
    for (const auto& v : values)
        EXPECT_EQ (latticeValue (v[0], v[1], v[2]), reference (v[0], v[1], v[2]));
}

// The ridge's exp answers zero early only where the library's exp is zero (positive zero)
// too, and is the library's exp, bit for bit, everywhere else.
TEST (HazeMath, ExpIsTheLibrarysWithItsUnderflowTakenEarly)
{
    const auto bits = [] (float v)
    {
        uint32_t b;
        std::memcpy (&b, &v, sizeof b);
        return b;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    const float inputs[] = { -infinity, -1.0e30f, -1000.0f, -110.5f, std::nextafter (-110.0f, -infinity), -110.0f,
                             -104.0f, -103.97f, -100.0f, -87.5f, -20.0f, -1.0f, -1.0e-40f, -0.0f, 0.0f, 0.5f, 88.0f, 100.0f,
                             infinity, std::numeric_limits<float>::quiet_NaN() };
    for (float x : inputs)
    {
        if (x < -110.0f)
        {
            EXPECT_EQ (bits (std::exp (x)), 0u) << x;
        }
        if (std::isnan (x))
        {
            EXPECT_TRUE (std::isnan (hazemath::exp (x)));
        }
        else
        {
            EXPECT_EQ (bits (hazemath::exp (x)), bits (std::exp (x))) << x;
        }
    }
}

// The noise of many points at once is fractalNoise's, bit for bit, in each build's lanes: points
// packed in a few lattice cells, negative, spread over thousands of cells, and too far out for the
// table (these two sampled directly), one of them not a number.
TEST (HazeNoiseGrid, EqualsFractalNoiseAtEveryPoint)
{
    for (const auto build : vorla::test::buildsHere())
    {
        struct Case
        {
            const char* name;
            float x0, dx, y0, dy, z;
            int octaves;
        };
        const Case cases[] = {
            { "packed", 0.3f, 0.0251f, 1.7f, 0.0433f, 0.37f, 3 },
            { "negative", -3.3f, 0.017f, -8.1f, -0.029f, -2.6f, 2 },
            { "spread", -5000.0f, 97.3f, 20.0f, 41.9f, 7.5f, 2 },
            { "far", 1.0e7f, 1.0f, -3.0e9f, 0.5f, 1.0e9f, 3 },
        };

        NoiseGrid grid (257);
        std::vector<float> x (257), y (257), out (257);
        for (const auto& c : cases)
        {
            for (size_t i = 0; i < x.size(); ++i)
            {
                x[i] = c.x0 + c.dx * (float) (i % 31) + 0.011f * (float) i;
                y[i] = c.y0 + c.dy * (float) (i / 31);
            }
            if (&c == &cases[3])
                x[5] = std::numeric_limits<float>::quiet_NaN();

            std::copy (x.begin(), x.end(), grid.x());
            std::copy (y.begin(), y.end(), grid.y());
            vorla::inBuild (build, [&] (auto buildTag) { grid.fractalNoise<decltype (buildTag)> (x.size(), c.z, c.octaves, 0.5f, out.data()); });
            for (size_t i = 0; i < x.size(); ++i)
            {
                const float expected = fractalNoise (x[i], y[i], c.z, c.octaves, 0.5f);
                if (std::isnan (expected))
                    EXPECT_TRUE (std::isnan (out[i])) << c.name << " " << i;
                else
                    EXPECT_EQ (out[i], expected) << c.name << " " << i;
            }
        }
    }
}

// The haze picture with its motion, as the editor's tick and its render thread share them: a
// render whenever the motion asks for one.
struct MovingHaze
{
    bool update (const HazeState& state, float dt)
    {
        if (! motion.update (state, dt))
            return false;
        field.render (motion.frame());
        return true;
    }

    HazeMotion motion;
    HazeField field;
    juce::Image& image = field.image;
};

class HazePicture : public testing::Test
{
protected:
    HazePicture()
    {
        for (const auto& entry : hazeParamTable)
        {
            auto* parameter = processor.parameters.getParameter (entry.id);
            state.current.*entry.field = parameter->getDefaultValue();
            state.defaults.*entry.field = parameter->getDefaultValue();
        }
    }

    // Updates every 33 ms until a quiet update, at most for the given time; returns the time taken.
    float secondsUntilStill (float limit)
    {
        for (float t = 0.0f; t < limit; t += 0.033f)
            if (! haze->update (state, 0.033f))
                return t;
        return limit;
    }

    bool allOpaque() const
    {
        const juce::Image::BitmapData data (haze->image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < data.height; ++y)
            for (int x = 0; x < data.width; ++x)
                if (data.getPixelPointer (x, y)[3] != 255)
                    return false;
        return true;
    }

    VorlaProcessor processor;
    HazeState state;
    std::unique_ptr<MovingHaze> haze = std::make_unique<MovingHaze>();
};

TEST_F (HazePicture, ImageIsTheCellGrid)
{
    EXPECT_EQ (haze->image.getWidth(), 207);
    EXPECT_EQ (haze->image.getHeight(), 134);
    EXPECT_EQ (haze->image.getFormat(), juce::Image::ARGB);
}

TEST_F (HazePicture, AtRestItRendersOnceAndThenStandsStill)
{
    EXPECT_TRUE (haze->update (state, 0.033f));
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE (haze->update (state, 0.033f)) << i;
}

TEST_F (HazePicture, RendersAgainWhenAnInputMoves)
{
    haze->update (state, 0.033f);

    state.current.space = 0.8f;
    EXPECT_TRUE (haze->update (state, 0.033f));
    EXPECT_FALSE (haze->update (state, 0.033f));

    state.mode = 2;
    EXPECT_TRUE (haze->update (state, 0.033f));

    state.current.interval = 0;
    EXPECT_TRUE (haze->update (state, 0.033f));

    // A follower glides: the picture moves for a while, then stands still again.
    state.current.shine = 1.0f;
    EXPECT_TRUE (haze->update (state, 0.033f));
    EXPECT_LT (secondsUntilStill (5.0f), 5.0f);
}

TEST_F (HazePicture, ATailKeepsItMovingUntilItHasDecayed)
{
    state.current.decay = 0.0f; // 0.5 s
    haze->update (state, 0.033f);

    state.wetPeak = 1.0f; // 0 dB: loud
    EXPECT_TRUE (haze->update (state, 0.033f));
    state.wetPeak = 0.0f;

    // The held level falls 120 dB/s and is quiet 50 dB down, about 0.42 s later; then the
    // followers settle and the picture stops.
    EXPECT_TRUE (haze->update (state, 0.033f));
    const float still = secondsUntilStill (5.0f);
    EXPECT_GT (still, 0.3f);
    EXPECT_LT (still, 3.0f);
}

TEST_F (HazePicture, EveryPixelIsOpaqueInEveryModeAndAtTheExtremes)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        for (float value : { 0.0f, 1.0f })
        {
            for (const auto& entry : hazeParamTable)
                state.current.*entry.field = value;
            state.mode = mode;
            state.swell = value;
            state.burnActivity = value;
            state.wetPeak = value * 2.0f;
            state.inputPeak = value * 10000.0f;

            haze = std::make_unique<MovingHaze>();
            ASSERT_TRUE (haze->update (state, 0.1f));
            haze->update (state, 0.25f);
            EXPECT_TRUE (allOpaque()) << "mode " << mode << " value " << value;
        }
    }
}

TEST_F (HazePicture, TimeStepsAreLimited)
{
    state.wetPeak = 1.0f;
    haze->update (state, 0.033f);

    // Time never runs backwards: nothing glides, nothing drifts.
    EXPECT_FALSE (haze->update (state, -5.0f));

    // A stall counts as a quarter of a second.
    auto other = std::make_unique<MovingHaze>();
    other->update (state, 0.033f);
    EXPECT_TRUE (haze->update (state, 1000.0f));
    EXPECT_TRUE (other->update (state, 0.25f));

    const juce::Image::BitmapData a (haze->image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (other->image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.height; ++y)
        ASSERT_EQ (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) a.width * 4), 0) << y;
}

// Every build's lanes render the very same pixels: each mode with the parameters at their defaults
// and at either end, the followers faint and strong, a twinkle so far along that the texture's
// depths overflow, and inputs that are not numbers (which the picture must survive).
TEST_F (HazePicture, EveryBuildRendersTheSamePixels)
{
    const auto builds = vorla::test::buildsHere();
    if (builds.size() < 2)
        GTEST_SKIP() << "this processor runs one build";

    std::vector<HazeFrame> frames;
    for (int mode = 0; mode < 4; ++mode)
    {
        for (float value : { -1.0f, 0.0f, 1.0f }) // -1: the defaults
        {
            HazeFrame frame;
            frame.state = state;
            frame.state.mode = mode;
            if (value >= 0.0f)
            {
                for (const auto& entry : hazeParamTable)
                    frame.state.current.*entry.field = value;
                frame.state.current.interval = (int) (2.0f * value);
            }
            frame.state.swell = 0.6f;
            frame.driftPhase = 3.7f + (float) mode;
            frame.sparkle = 0.3f;
            frame.twinklePhase = 12.5f + value;
            frame.intensity = 0.2f + 0.4f * value;
            frame.bloomAmount = value > 0.5f ? 0.8f : 0.0f;
            frame.onset = 0.2f;
            frame.burnHeat = value;
            frames.push_back (frame);
        }
    }
    const auto changed = [&] (auto change)
    {
        auto frame = frames[3];
        change (frame);
        frames.push_back (frame);
    };
    changed ([] (HazeFrame& f) { f.twinklePhase = 2147483520.0f; });
    changed ([] (HazeFrame& f) { f.twinklePhase = std::numeric_limits<float>::quiet_NaN(); });
    changed ([] (HazeFrame& f) { f.state.swell = std::numeric_limits<float>::quiet_NaN(); });
    changed ([] (HazeFrame& f) { f.driftPhase = std::numeric_limits<float>::infinity(); });

    HazeField plain, avx2;
    plain.useBuild (vorla::EngineBuild::plain);
    avx2.useBuild (vorla::EngineBuild::avx2);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        plain.render (frames[i]);
        avx2.render (frames[i]);
        const juce::Image::BitmapData a (plain.image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (avx2.image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.height; ++y)
            ASSERT_EQ (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) a.width * 4), 0) << "frame " << i << " row " << y;
    }
}
} // namespace
