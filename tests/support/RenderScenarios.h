#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Scenarios for rendering the engine end to end and comparing two renderings
// bit for bit: what a host does to an instance (prepare, reset, blocks of every
// size with a parameter snapshot each) on inputs that reach every path of the
// engine (music, silence of several kinds, hostile samples, idle and waking).
// Plain data, the parameters' ranges and defaults taken from the parameter
// table (which depends on nothing), so that renderers built from different
// engine builds can share them.
namespace scenarios
{
// The 21 parameter values of one block in layout order; the choices and the
// bypass as their index (a float, so that hostile indices can be written too).
using Values = std::array<float, 21>;

struct Step
{
    enum class Kind : uint8_t
    {
        process,
        reset,
        prepare
    };

    Kind kind = Kind::process;
    int32_t length = 0;        // process: samples of this block
    Values values {};          // process: the snapshot handed over before it
    double sampleRate = 0.0;   // prepare
    int32_t maxBlockSize = 0;  // prepare
};

struct Scenario
{
    std::string name;
    double sampleRate = 48000.0;
    int32_t maxBlockSize = 512;
    std::vector<float> left, right; // the whole input, consumed block by block
    std::vector<Step> steps;
};

// What a rendering gives: every output sample (left and right interleaved) and
// the five meters after every block.
struct Rendering
{
    std::vector<float> samples;
    std::vector<float> meters;
};

// The default values, in layout order.
Values defaultValues();

// A fixed list covering the engine's paths: rates, block sizes, silence kinds,
// hostile samples and parameter values, idle and waking, resets and re-prepares.
std::vector<Scenario> fixedScenarios();

// A random scenario of about `seconds` of audio: every parameter moving, silent
// gaps, NaN and huge input samples, random block sizes, 44.1, 48 or 96 kHz.
Scenario randomScenario (uint32_t seed, double seconds);

// Index of the first sample whose bits differ, or -1 when both are the same.
int64_t firstDifference (const std::vector<float>& a, const std::vector<float>& b);
} // namespace scenarios
