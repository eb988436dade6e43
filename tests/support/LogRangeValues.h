#pragma once

// Values of a parameter whose range is mapped logarithmically (min times
// (max / min) to the power of the position), for the tests of saved states,
// shared by the processor's and the CLAP module's: a value loads as a
// position and saves as the value of that position, and in single precision
// the two ways need not meet at once.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vorla::test
{
// How often value to position to value, in single precision, moves a value
// before it comes back to itself (at most `limit`).
inline int roundsToSettle (float min, float max, float value, int limit = 32)
{
    const auto position = [=] (float v) { return std::clamp (std::log (v / min) / std::log (max / min), 0.0f, 1.0f); };
    const auto valueAt = [=] (float x) { return std::clamp (min * std::pow (max / min, x), min, max); };

    for (int rounds = 0; rounds < limit; ++rounds)
    {
        const auto next = valueAt (position (value));
        if (next == value)
            return rounds;
        value = next;
    }
    return limit;
}

// `spread` values in equal steps of position from min to max, both included,
// then the `hardest` values that take the most rounds to settle, out of 2^18
// floats in equal steps of their bits over the whole range.
inline std::vector<float> logRangeValues (float min, float max, int spread, int hardest)
{
    std::vector<float> values;
    for (int k = 0; k < spread; ++k)
        values.push_back (k == spread - 1 ? max : min * std::pow (max / min, static_cast<float> (k) / static_cast<float> (spread - 1)));

    const auto bitsOf = [] (float v) { uint32_t b; std::memcpy (&b, &v, sizeof (b)); return b; };
    const uint32_t low = bitsOf (min), high = bitsOf (max), samples = 1u << 18;
    std::vector<std::pair<int, float>> candidates;
    for (uint32_t i = 0; i < samples; ++i)
    {
        const uint32_t bits = low + static_cast<uint32_t> (static_cast<uint64_t> (high - low) * i / samples);
        float v;
        std::memcpy (&v, &bits, sizeof (v));
        candidates.emplace_back (roundsToSettle (min, max, v), v);
    }
    std::stable_sort (candidates.begin(), candidates.end(), [] (const auto& a, const auto& b) { return a.first > b.first; });
    for (int k = 0; k < hardest; ++k)
        values.push_back (candidates[static_cast<size_t> (k)].second);
    return values;
}

// A float as text that reads back as the same float.
inline std::string exactText (float value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", static_cast<double> (value));
    return text;
}
} // namespace vorla::test
