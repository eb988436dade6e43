#pragma once

#include <cmath>

namespace vorla::bench
{
constexpr double sampleRate = 48000.0;
constexpr int controlInterval = 32;
constexpr int blockSize = 512;

// A sine near 440 Hz at 48 kHz; n wraps after a whole number of periods, so the
// argument stays small enough for float precision however long a benchmark runs.
inline float testTone (int n) { return 0.3f * std::sin (0.0576f * static_cast<float> (n % 109080)); }

// A control interval of the tone from sample n on.
struct ToneRun
{
    float samples[controlInterval];

    explicit ToneRun (int n)
    {
        for (int i = 0; i < controlInterval; ++i)
            samples[i] = testTone (n + i);
    }
};
} // namespace vorla::bench
