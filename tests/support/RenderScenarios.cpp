/*
 * Builds the render scenarios. Each one holds a stereo input, a sample rate, a maximum block size,
 * and a list of steps that either cut the input into blocks carrying parameter values, or reset or
 * re-prepare the engine. Input appends signal segments to the scenario's channels. addBlocks then
 * walks the finished input and asks a function of the block index for each block's values; held,
 * moving and the idle helpers build those functions. Every random choice comes from the file's own
 * Random seeded per scenario, so the same calls rebuild the same scenario. firstDifference
 * compares two renders bit for bit.
 */
#include "RenderScenarios.h"

#include "ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>

namespace scenarios
{
namespace
{
    constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
    constexpr float infF = std::numeric_limits<float>::infinity();
    constexpr double twoPi = 6.283185307179586;

    // Layout positions of the values.
    enum Index
    {
        haze, rate, width, bloom, decay, shine, interval, tint, feed, mix, blend, space,
        choir, breathe, burn, lowcut, highcut, hazelowcut, hazehighcut, mode, bypass
    };
    // Checks haze at position 0, mode and bypass at theirs, and that Values has exactly bypass + 1
    // = 21 entries, the count the loops in moving use.
    static_assert (vorla::parameterLayout[haze] == &vorla::params::haze && vorla::parameterLayout[mode] == &vorla::params::mode
                       && vorla::parameterLayout[bypass] == &vorla::params::bypass && bypass + 1 == std::tuple_size_v<Values>,
                   "the positions are the parameter table's layout");

    struct Range
    {
        float min, max;
        bool logarithmic;
    };

    const vorla::Parameter& parameterAt (int i) { return *vorla::parameterLayout[static_cast<size_t> (i)]; }

    Range rangeOf (int i)
    {
        const auto& p = parameterAt (i);
        // Rates, decays and frequencies are drawn and walked on a log scale; every other kind is
        // drawn and walked linearly.
        const bool logarithmic = p.kind == vorla::ParamKind::rate || p.kind == vorla::ParamKind::decay
                              || p.kind == vorla::ParamKind::frequency;
        return { p.range.min, p.range.max, logarithmic };
    }

    // The choices and the bypass, written as their index.
    bool isIndex (int i) { return parameterAt (i).field.value == nullptr; }

    // splitmix64: the scenarios' own generator, independent of the engine's.
    struct Random
    {
        uint64_t state;

        uint32_t next()
        {
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            // Keeps the upper 32 bits of the mixed 64-bit value; state advances by the same
            // constant on every call.
            return static_cast<uint32_t> ((z ^ (z >> 31)) >> 32);
        }

        // Divides by 2^32, so unit lies in [0, 1) in double precision.
        double unit() { return next() * (1.0 / 4294967296.0); }
        float uniform (float low, float high) { return low + static_cast<float> (unit()) * (high - low); }
        // The modulo of the 32-bit draw gives 0 to n - 1.
        int below (int n) { return static_cast<int> (next() % static_cast<uint32_t> (n)); }
        bool chance (double p) { return unit() < p; }
    };

    float randomValue (Random& random, int i)
    {
        const auto r = rangeOf (i);
        // Index parameters draw a whole number from 0 to their maximum, both included: a maximum
        // of 3 gives 0, 1, 2 or 3.
        if (isIndex (i))
            return static_cast<float> (random.below (static_cast<int> (r.max) + 1));
        if (r.logarithmic)
            return r.min * std::pow (r.max / r.min, static_cast<float> (random.unit()));
        return random.uniform (r.min, r.max);
    }

    Values randomValues (Random& random)
    {
        Values v = defaultValues();
        // Stopping before bypass leaves the bypass at its default in every random setting.
        for (int i = 0; i < bypass; ++i)
            v[static_cast<size_t> (i)] = randomValue (random, i);
        return v;
    }

    // A value no host should send: the engine must absorb it.
    float hostileValue (Random& random, int i)
    {
        const float choices[] = { nanF, infF, -infF, -5.0f, 1e9f, -1e-30f, 3.5f, -0.0f };
        // Index parameters get indices outside their range instead, among them -1 and the lowest
        // 32-bit integer as a float.
        if (isIndex (i))
        {
            const float indices[] = { -1.0f, 7.0f, -2147483648.0f, 4.0f, 3.0f };
            return indices[random.below (5)];
        }
        return choices[random.below (8)];
    }

    // One step of a random walk inside the range, in the range's own scale.
    float walk (Random& random, int i, float v, float stepShare)
    {
        const auto r = rangeOf (i);
        // Index parameters keep their value, except in 2% of blocks where they jump to a fresh
        // random one.
        if (isIndex (i))
            return random.chance (0.02) ? randomValue (random, i) : v;
        // A start value that is not finite or lies outside the range is redrawn first, so the walk
        // always continues from inside the range.
        if (! std::isfinite (v) || v < r.min || v > r.max)
            v = randomValue (random, i);
        if (r.logarithmic)
        {
            // The step is a share of the whole range measured in octaves: 20 to 20000 spans about
            // 9.97 octaves, so stepShare 0.01 moves at most about 0.1 octave per block, and the
            // clamp keeps the result between min and max.
            const float octaves = std::log2 (r.max / r.min);
            const float x = std::log2 (v / r.min) + random.uniform (-1.0f, 1.0f) * stepShare * octaves;
            return r.min * std::exp2 (std::clamp (x, 0.0f, octaves));
        }
        // Moves by at most stepShare of the span either way, clamped to the range.
        return std::clamp (v + random.uniform (-1.0f, 1.0f) * stepShare * (r.max - r.min), r.min, r.max);
    }

    //==============================================================================
    // Inputs, appended to a scenario.
    struct Input
    {
        // The channels are references to the scenario's own vectors, so the scenario must outlive
        // this Input, and both channels grow in step.
        std::vector<float>& left;
        std::vector<float>& right;
        double sampleRate;
        // Sums the requested seconds, not the samples written; samples() drops any fraction of a
        // sample, so time can run ahead of left.size() / sampleRate by under one sample per call.
        double time = 0.0;

        int64_t samples (double seconds) const { return static_cast<int64_t> (seconds * sampleRate); }

        void add (double seconds, const std::function<void (int64_t, float&, float&)>& sample)
        {
            const auto n = samples (seconds);
            for (int64_t i = 0; i < n; ++i)
            {
                // Both channels start at zero for every sample, so a callback may write just one
                // of them.
                float l = 0.0f, r = 0.0f;
                sample (i, l, r);
                left.push_back (l);
                right.push_back (r);
            }
            time += seconds;
        }

        // Plucked chords over a quiet noise floor, peaks near -6 dBFS.
        void music (double seconds, Random& random, float level = 1.0f)
        {
            const double start = time;
            add (seconds, [&] (int64_t i, float& l, float& r) {
                const double t = start + static_cast<double> (i) / sampleRate;
                // t carries on from where the previous segment ended, so the notes keep their
                // phase across calls. fmod restarts the pluck envelope every 0.5 s. The four
                // partials, scaled by 0.12, reach at most 0.48 times level before the noise is
                // added.
                const double sinceOnset = std::fmod (t, 0.5);
                const double notes[] = { 220.0, 277.18, 329.63, 440.0 };
                double v = 0.0;
                for (const auto f : notes)
                    v += std::sin (twoPi * f * t) * std::exp (-6.0 * sinceOnset);
                const auto tone = static_cast<float> (0.12 * v) * level;
                // The noise is drawn separately for each channel, so left and right differ by up
                // to 0.01 times level.
                l = tone + level * 0.01f * random.uniform (-1.0f, 1.0f);
                r = tone + level * 0.01f * random.uniform (-1.0f, 1.0f);
            });
        }

        void noise (double seconds, Random& random, float level)
        {
            add (seconds, [&] (int64_t, float& l, float& r) {
                l = level * random.uniform (-1.0f, 1.0f);
                r = level * random.uniform (-1.0f, 1.0f);
            });
        }

        void constant (double seconds, float l0, float r0)
        {
            add (seconds, [&] (int64_t, float& l, float& r) { l = l0; r = r0; });
        }

        void impulse (double seconds, float height)
        {
            add (seconds, [&] (int64_t i, float& l, float& r) { l = r = i == 0 ? height : 0.0f; });
        }

        // Each sample of the last `seconds` replaced by a hostile one with probability p.
        void scatterHostile (double seconds, Random& random, double p)
        {
            const float choices[] = { nanF, -nanF, infF, -infF, 20000.0f, -20000.0f, 1e30f, 1e-40f, 10000.0f };
            // n is capped at the samples already present, so a span longer than the input covers
            // all of it; samples before the last n are left as they are.
            const auto n = std::min<int64_t> (samples (seconds), static_cast<int64_t> (left.size()));
            for (auto i = static_cast<int64_t> (left.size()) - n; i < static_cast<int64_t> (left.size()); ++i)
                if (random.chance (p))
                    (random.chance (0.5) ? left : right)[static_cast<size_t> (i)] = choices[random.below (9)];
        }
    };

    // Blocks over the whole input: sizes from `blockSize` (fixed) or random up
    // to it; `valuesFor` gives each block's values.
    void addBlocks (Scenario& s, int64_t from, int64_t to, Random& random, int32_t blockSize, bool randomSizes,
                    const std::function<Values (int64_t block)>& valuesFor)
    {
        int64_t block = 0;
        // block restarts at 0 on every call, so valuesFor counts blocks from `from`, not from the
        // start of the input.
        for (int64_t position = from; position < to; ++block)
        {
            // Random sizes run from 1 to blockSize whatever the prepared maximum is: blockSize 700
            // with a maximum of 512 hands the engine longer blocks than it was prepared for. The
            // sizes come from the same Random that made the input, so changing how the input is
            // drawn also changes where the blocks fall.
            int32_t n = randomSizes ? 1 + random.below (blockSize) : blockSize;
            // The last block is cut to what remains, so the blocks cover exactly from to to.
            n = static_cast<int32_t> (std::min<int64_t> (n, to - position));
            Step step;
            step.length = n;
            // valuesFor is called once per block, in order, which is what advances a moving walk.
            step.values = valuesFor (block);
            s.steps.push_back (step);
            position += n;
        }
    }

    Scenario makeScenario (std::string name, double rate, int32_t maxBlock)
    {
        Scenario s;
        s.name = std::move (name);
        s.sampleRate = rate;
        s.maxBlockSize = maxBlock;
        return s;
    }

    int64_t length (const Scenario& s) { return static_cast<int64_t> (s.left.size()); }

    // The values every block, held.
    std::function<Values (int64_t)> held (Values v) { return [v] (int64_t) { return v; }; }

    // Every parameter walks a little every block.
    std::function<Values (int64_t)> moving (Values start, uint64_t seed, float stepShare, double hostileChance = 0.0)
    {
        // The state sits behind shared pointers because the lambda's captured copies are const
        // inside the call. Copies of the returned function also share one walk, and each call
        // advances it by one block.
        auto random = std::make_shared<Random> (Random { seed });
        auto v = std::make_shared<Values> (start);
        return [=] (int64_t) {
            for (int i = 0; i < 21; ++i)
                if (i != bypass)
                    (*v)[static_cast<size_t> (i)] = walk (*random, i, (*v)[static_cast<size_t> (i)], stepShare);
            // The bypass does not walk; it flips between 0 and 1 in 3% of blocks.
            if (random->chance (0.03))
                (*v)[bypass] = 1.0f - (*v)[bypass];
            Values out = *v;
            // The hostile value goes only into the returned copy, so the next block walks on from
            // the value still inside the range.
            if (random->chance (hostileChance))
            {
                const int i = random->below (21);
                out[static_cast<size_t> (i)] = hostileValue (*random, i);
            }
            return out;
        };
    }

    Values with (Values v, std::initializer_list<std::pair<int, float>> changes)
    {
        // A later pair overrides an earlier one for the same index.
        for (auto [i, value] : changes)
            v[static_cast<size_t> (i)] = value;
        return v;
    }

    // Settings whose tail dies away within a few seconds, so the engine goes idle.
    Values shortTail() { return with (defaultValues(), { { decay, 0.5f }, { feed, 0.0f }, { bloom, 0.0f } }); }

    Values everyModule()
    {
        return with (defaultValues(), { { choir, 1.0f }, { bloom, 1.0f }, { feed, 1.0f }, { breathe, 1.0f }, { burn, 1.0f },
                                        { mode, 3.0f }, { width, 1.0f }, { lowcut, 200.0f }, { highcut, 8000.0f },
                                        { hazelowcut, 150.0f }, { hazehighcut, 9000.0f } });
    }

    //==============================================================================
    Scenario musicWith (std::string name, double rate, int32_t maxBlock, double seconds, int32_t blockSize, bool randomSizes,
                        std::function<Values (int64_t)> values, uint64_t seed)
    {
        auto s = makeScenario (std::move (name), rate, maxBlock);
        Random random { seed };
        Input in { s.left, s.right, rate };
        in.music (seconds, random);
        // The same Random that drew the music's noise then draws the block sizes.
        addBlocks (s, 0, length (s), random, blockSize, randomSizes, values);
        return s;
    }

    // Sound, then silence of the given kind long enough to go idle, then the
    // things that happen while idle: changes, single samples that do or do not wake it.
    Scenario idleScenario (std::string name, double rate, float silenceLeft, float silenceRight, Values settings,
                           std::function<Values (int64_t)> duringIdle, uint64_t seed)
    {
        auto s = makeScenario (std::move (name), rate, 512);
        Random random { seed };
        Input in { s.left, s.right, rate };
        in.music (1.0, random);
        in.constant (5.0, silenceLeft, silenceRight);
        in.constant (0.5, silenceLeft, silenceRight);
        in.left.back() = 1e-9f; // wakes on this very sample
        in.constant (4.0, silenceLeft, silenceRight);
        in.left.back() = nanF; // sanitised to 0: stays idle
        in.constant (0.3, silenceLeft, silenceRight);
        in.right.back() = 20000.0f; // the same
        in.constant (0.3, silenceLeft, silenceRight);
        in.right.back() = 9.9e-10f; // below the threshold
        in.constant (0.2, silenceLeft, silenceRight);
        in.impulse (1.0, 0.5f);
        in.constant (0.5, silenceLeft, silenceRight);

        // At 48 kHz this is 240000 / 512 = 468 (468.75 truncated). Blocks from 468, which starts
        // at 4.992 s and so about 4 s into the first silence, take duringIdle's values.
        const auto changesFrom = static_cast<int64_t> (rate * 5.0) / 512;
        addBlocks (s, 0, length (s), random, 512, false, [=] (int64_t block) {
            return block < changesFrom ? settings : duringIdle (block);
        });
        return s;
    }
} // namespace

Values defaultValues()
{
    // The bypass and the choices take their table defaults too.
    Values v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = vorla::parameterLayout[i]->range.defaultValue;
    return v;
}

std::vector<Scenario> fixedScenarios()
{
    std::vector<Scenario> list;
    const auto defaults = held (defaultValues());

    // In order: rate, maximum block, seconds, block size, random sizes, values, seed. For example,
    // 1.5 s at 192 kHz is 288000 samples, which makes 562 blocks of 512 and a last block of 256.
    list.push_back (musicWith ("defaults-48k-512", 48000.0, 512, 6.0, 512, false, defaults, 1));
    list.push_back (musicWith ("defaults-44k-random-blocks", 44100.0, 512, 5.0, 700, true, defaults, 2));
    list.push_back (musicWith ("defaults-96k-256", 96000.0, 256, 3.0, 256, false, defaults, 3));
    list.push_back (musicWith ("defaults-192k-512", 192000.0, 512, 1.5, 512, false, defaults, 4));
    list.push_back (musicWith ("defaults-32k-odd-blocks", 32000.0, 333, 4.0, 333, false, defaults, 5));
    // 0.6 s at 48 kHz in one-sample blocks: 28800 blocks, each advancing the walk by one step.
    list.push_back (musicWith ("single-sample-blocks", 48000.0, 64, 0.6, 1, false, moving (everyModule(), 6, 0.01f), 6));
    // Blocks of 4096 against a prepared maximum of 100.
    list.push_back (musicWith ("host-blocks-above-max", 48000.0, 100, 3.0, 4096, false, moving (defaultValues(), 7, 0.02f), 7));
    list.push_back (musicWith ("every-module-48k", 48000.0, 512, 5.0, 512, false, held (everyModule()), 8));
    list.push_back (musicWith ("every-module-moving-48k", 48000.0, 512, 5.0, 512, false, moving (everyModule(), 9, 0.03f), 9));
    list.push_back (musicWith ("every-module-moving-96k-random-blocks", 96000.0, 1024, 3.0, 1500, true, moving (everyModule(), 10, 0.03f), 10));
    list.push_back (musicWith ("hostile-values", 48000.0, 512, 5.0, 256, true, moving (everyModule(), 11, 0.02f, 0.3), 11));

    // 4 modes times 3 intervals give 12 scenarios with seeds 20 + 3m + iv, from 20 to 31.
    for (int m = 0; m < 4; ++m)
        for (int iv = 0; iv < 3; ++iv)
        {
            const auto v = with (defaultValues(), { { mode, static_cast<float> (m) }, { interval, static_cast<float> (iv) },
                                                    { choir, 0.8f }, { bloom, 0.9f }, { feed, 0.8f } });
            list.push_back (musicWith ("mode" + std::to_string (m) + "-interval" + std::to_string (iv), 48000.0, 512, 3.0, 512,
                                       false, held (v), 20 + static_cast<uint64_t> (m * 3 + iv)));
        }

    for (uint64_t seed = 0; seed < 6; ++seed)
    {
        // The setting comes from seed 100 + seed and the music from 200 + seed; even seeds run at
        // 48 kHz, odd ones at 44.1 kHz.
        Random random { 100 + seed };
        list.push_back (musicWith ("random-setting-" + std::to_string (seed), seed % 2 == 0 ? 48000.0 : 44100.0, 512, 4.0, 512,
                                   false, held (randomValues (random)), 200 + seed));
    }

    {
        auto s = makeScenario ("loud-noise-hostile", 48000.0, 512);
        Random random { 30 };
        Input in { s.left, s.right, 48000.0 };
        in.noise (2.0, random, 1.0f);
        // Covers the 2 s just appended; at 0.1% that is about 96 hostile samples.
        in.scatterHostile (2.0, random, 0.001);
        // At level 4 the chords reach about 1.92, well past full scale.
        in.music (2.0, random, 4.0f);
        in.scatterHostile (2.0, random, 0.0005);
        addBlocks (s, 0, length (s), random, 512, true, held (everyModule()));
        list.push_back (s);
    }

    {
        auto s = makeScenario ("impulse-tail-defaults", 48000.0, 512);
        Random random { 31 };
        Input in { s.left, s.right, 48000.0 };
        // One impulse of 1.0, then silence until 8 s.
        in.impulse (8.0, 1.0f);
        addBlocks (s, 0, length (s), random, 512, false, defaults);
        list.push_back (s);
    }

    // Idle with every kind of silence, and changes made while idle.
    const auto idleChanges = [] (int64_t block) {
        Values v = shortTail();
        // The phase advances every 40 blocks and wraps after 240, and each phase keeps the changes
        // of the phases before it. At 48 kHz the first block handed over is 468: 468 / 40 = 11,
        // and 11 % 6 = 5, so the changes begin with everything set including bypass, then fall
        // back to phase 0 at block 480.
        const int phase = static_cast<int> (block / 40) % 6;
        if (phase >= 1)
            v[space] = 0.1f;
        if (phase >= 2)
            v[lowcut] = 300.0f, v[hazehighcut] = 5000.0f;
        if (phase >= 3)
            v[choir] = 0.7f, v[mode] = 2.0f;
        if (phase >= 4)
            v[breathe] = 0.8f, v[burn] = 0.6f, v[haze] = 0.9f;
        if (phase >= 5)
            v[lowcut] = 20.0f, v[hazehighcut] = 20000.0f, v[space] = 0.9f, v[bypass] = 1.0f;
        return v;
    };
    list.push_back (idleScenario ("idle-positive-zero", 48000.0, 0.0f, 0.0f, shortTail(), held (shortTail()), 40));
    list.push_back (idleScenario ("idle-negative-zero", 48000.0, -0.0f, -0.0f, shortTail(), held (shortTail()), 41));
    list.push_back (idleScenario ("idle-mixed-zero", 44100.0, -0.0f, 0.0f, shortTail(), held (shortTail()), 42));
    // 1e-40 is subnormal in single precision; both channels sit at tiny non-zero values rather
    // than zero.
    list.push_back (idleScenario ("idle-tiny", 48000.0, 1e-40f, -3e-10f, shortTail(), held (shortTail()), 43));
    list.push_back (idleScenario ("idle-changes", 48000.0, 0.0f, 0.0f, shortTail(), idleChanges, 44));
    list.push_back (idleScenario ("idle-changes-96k", 96000.0, 0.0f, -0.0f, shortTail(), idleChanges, 45));
    list.push_back (idleScenario ("idle-choir-on", 48000.0, 0.0f, 0.0f, with (shortTail(), { { choir, 1.0f } }),
                                  held (with (shortTail(), { { choir, 1.0f } })), 46));
    list.push_back (idleScenario ("idle-moving", 48000.0, 0.0f, 0.0f, shortTail(), moving (shortTail(), 47, 0.02f), 47));

    {
        // Below-threshold noise keeps the per-sample analysis busy while idle.
        auto s = makeScenario ("idle-sub-threshold-noise", 48000.0, 480);
        Random random { 50 };
        Input in { s.left, s.right, 48000.0 };
        in.music (0.5, random);
        // Amplitude 9e-10 stays under the 9.9e-10 that the idle scenario marks as below the
        // threshold.
        in.noise (6.0, random, 9e-10f);
        in.music (0.5, random);
        in.noise (3.0, random, 9e-10f);
        addBlocks (s, 0, length (s), random, 480, true, held (shortTail()));
        list.push_back (s);
    }

    {
        // The defaults' own tail dies away too, given time.
        auto s = makeScenario ("idle-defaults-long", 48000.0, 512);
        Random random { 51 };
        Input in { s.left, s.right, 48000.0 };
        in.music (1.0, random);
        // 24 s of zeros, then music again.
        in.constant (24.0, 0.0f, 0.0f);
        in.music (0.5, random);
        addBlocks (s, 0, length (s), random, 512, false, defaults);
        list.push_back (s);
    }

    {
        // Resets and re-prepares in the middle of a sound.
        auto s = makeScenario ("reset-and-prepare", 48000.0, 512);
        Random random { 52 };
        Input in { s.left, s.right, 48000.0 };
        in.music (6.0, random);
        const auto total = length (s);
        // Each addBlocks starts where the one before ended, so no sample is skipped, and the reset
        // and prepare steps fall between blocks.
        addBlocks (s, 0, total / 3, random, 512, false, moving (everyModule(), 53, 0.02f));
        s.steps.push_back (Step { Step::Kind::reset });
        addBlocks (s, total / 3, total / 2, random, 300, true, held (defaultValues()));
        // push_back stores a copy, so changing prepare after it is pushed leaves the stored 96 kHz
        // step as it was.
        Step prepare { Step::Kind::prepare };
        prepare.sampleRate = 96000.0;
        prepare.maxBlockSize = 128;
        s.steps.push_back (prepare);
        // Blocks of up to 700 after a prepare with a maximum of 128. The input stays at 48 kHz;
        // only the rate the engine is prepared with changes.
        addBlocks (s, total / 2, 3 * total / 4, random, 700, true, moving (everyModule(), 54, 0.02f));
        prepare.sampleRate = 44100.0;
        prepare.maxBlockSize = 1024;
        s.steps.push_back (prepare);
        addBlocks (s, 3 * total / 4, total, random, 1024, true, held (everyModule()));
        list.push_back (s);
    }

    {
        // Bypass, mix and tint at their ends, switched while sound plays.
        auto s = makeScenario ("bypass-mix-tint", 48000.0, 512);
        Random random { 55 };
        Input in { s.left, s.right, 48000.0 };
        in.music (5.0, random);
        in.scatterHostile (5.0, random, 0.0002);
        addBlocks (s, 0, length (s), random, 512, false, [] (int64_t block) {
            // The phase changes every 30 blocks, giving a 180-block cycle, 1.92 s at 512 samples
            // and 48 kHz. Phases 1 and 4 bypass; phase 2 sets mix to 0; phase 3 sets mix to 1 and
            // tint to -1; phase 5 sets tint to 1.
            const int phase = static_cast<int> (block / 30) % 6;
            Values v = defaultValues();
            v[bypass] = phase == 1 || phase == 4 ? 1.0f : 0.0f;
            v[mix] = phase == 2 ? 0.0f : (phase == 3 ? 1.0f : 0.5f);
            v[tint] = phase == 3 ? -1.0f : (phase == 5 ? 1.0f : 0.0f);
            return v;
        });
        list.push_back (s);
    }

    {
        // Negative zeros, which the sanitising keeps, for every value that can be 0.
        Values zeros = defaultValues();
        for (const int i : { haze, width, bloom, shine, tint, feed, mix, blend, space, choir, breathe, burn })
            zeros[static_cast<size_t> (i)] = -0.0f;
        list.push_back (musicWith ("negative-zero-values", 48000.0, 512, 3.0, 512, false, [zeros] (int64_t block) {
            // The first 50 of every 100 blocks are all negative zero; the next 50 raise four of
            // the values.
            return block % 100 < 50 ? zeros : with (zeros, { { choir, 0.5f }, { breathe, 0.5f }, { burn, 0.5f }, { haze, 0.6f } });
        }, 56));
    }

    // Eight random scenarios, seeds 1000 to 1007, each at least 6 s long.
    for (uint32_t seed = 0; seed < 8; ++seed)
        list.push_back (randomScenario (1000 + seed, 6.0));

    return list;
}

Scenario randomScenario (uint32_t seed, double seconds)
{
    Random random { 0x5EED0000ull + seed };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const double rate = rates[random.below (3)];
    const int32_t maxBlocks[] = { 32, 64, 256, 512, 1024, 4096 };
    auto s = makeScenario ("random-" + std::to_string (seed), rate, maxBlocks[random.below (6)]);

    // Segments of sound and of silence of every kind, with hostile samples scattered over some.
    Input in { s.left, s.right, rate };
    // The loop stops once time reaches seconds, so the input can run past it by up to one segment,
    // which is up to 5 s.
    while (in.time < seconds)
    {
        // Now and then a silence long enough for the tail to die away.
        const double segment = random.chance (0.1) ? 3.0 + random.unit() * 2.0 : 0.05 + random.unit() * 1.5;
        // Seven cases, with music on two of them, so music is twice as likely as any other kind.
        switch (random.below (7))
        {
            case 0: case 1: in.music (segment, random, random.uniform (0.1f, 2.0f)); break;
            case 2: in.noise (segment, random, random.uniform (0.0f, 1.0f)); break;
            case 3: in.constant (segment, 0.0f, 0.0f); break; // the usual silence
            // Left is negative zero or the subnormal 1e-40; right is negative zero.
            case 4: in.constant (segment, random.chance (0.5) ? -0.0f : 1e-40f, -0.0f); break;
            case 5: in.impulse (segment, random.uniform (-1.0f, 1.0f)); break;
            case 6: in.noise (segment, random, 5e-10f); break;
        }
        // Three segments in ten get hostile samples, about 0.2% of their samples.
        if (random.chance (0.3))
            in.scatterHostile (segment, random, 0.002);
    }

    // Every parameter moving, jumps now and then, short tails often enough to go idle.
    const bool shortTails = random.chance (0.5);
    Values start = randomValues (random);
    if (shortTails)
        start = with (start, { { decay, 0.5f }, { feed, 0.0f }, { bloom, 0.0f } });
    const float stepShare = random.uniform (0.0f, 0.05f);
    auto walkValues = moving (start, random.next(), stepShare, 0.02);
    auto jumps = std::make_shared<Random> (Random { random.next() });
    const auto values = [=] (int64_t block) {
        Values v = walkValues (block);
        if (shortTails)
            v = with (v, { { decay, 0.5f }, { feed, 0.0f }, { bloom, 0.0f } });
        // A jump replaces the whole set for one block only: the walk's own state goes on
        // unchanged. Because the jump comes after the short-tail override, such a block may carry
        // a long tail.
        if (jumps->chance (0.01))
            v = randomValues (*jumps);
        return v;
    };

    const auto total = length (s);
    // A share of the maximum from 0.2 to 2, at least 1: a maximum of 32 can give 6 (6.4
    // truncated), and 4096 up to 8192; sizes are then random from 1 to this value.
    const int32_t hostBlock = std::max (1, static_cast<int32_t> (s.maxBlockSize * random.uniform (0.2f, 2.0f)));
    // Three scenarios in ten reset halfway through.
    const int64_t resetAt = random.chance (0.3) ? total / 2 : total;
    addBlocks (s, 0, resetAt, random, hostBlock, true, values);
    if (resetAt < total)
    {
        s.steps.push_back (Step { Step::Kind::reset });
        // values keeps its walk across the reset, while the block indices restart at 0.
        addBlocks (s, resetAt, total, random, hostBlock, true, values);
    }
    return s;
}

int64_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min (a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return static_cast<int64_t> (i);
    // -1 when the lengths match and every bit matches; otherwise the shorter length, where the
    // longer vector goes on past the shared part.
    return a.size() == b.size() ? -1 : static_cast<int64_t> (n);
}
} // namespace scenarios
