#pragma once

#include "blocks/Lanes.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorla
{
// Catmull-Rom weights for a position t in [0, 1) between the second and third
// of four points. c1 is grouped as ((1.5 t - 2.5) t) t + 1, which equals
// (1.5 t - 2.5) (t t) + 1 only up to the last place's rounding, not bit for bit.
struct CubicWeights
{
    float c0, c1, c2, c3;

    explicit CubicWeights (float t) noexcept
        : c0 (((1.0f - 0.5f * t) * t - 0.5f) * t),
          c1 ((1.5f * t - 2.5f) * t * t + 1.0f),
          c2 (((2.0f - 1.5f * t) * t + 0.5f) * t),
          c3 (t * t * (0.5f * t - 0.5f))
    {
    }
};

// The Catmull-Rom reads of several lanes at once, with the weights of
// CubicWeights term for term: fractions t, and in each lane of rows[0] ..
// rows[3] the samples two older, one older, at and one newer than that lane's
// whole delay. The lanes are Float4 or a build's Float8.
template <typename Lanes>
[[gnu::always_inline]] inline Lanes interpolateCubic (const Lanes& t, const Lanes (&rows)[4]) noexcept
{
    const auto set = [] (float v) __attribute__ ((always_inline)) { return Lanes::fill (v); };
    const Lanes tt = t * t;
    const Lanes c0 = ((set (1.0f) - set (0.5f) * t) * t - set (0.5f)) * t;
    const Lanes c1 = ((set (1.5f) * t - set (2.5f)) * t) * t + set (1.0f);
    const Lanes c2 = ((set (2.0f) - set (1.5f) * t) * t + set (0.5f)) * t;
    const Lanes c3 = tt * (set (0.5f) * t - set (0.5f));

    return ((c0 * rows[3] + c1 * rows[2]) + c2 * rows[1]) + c3 * rows[0];
}

// Circular buffer whose length is a power of two, so that wrap-around is a mask.
// A guard past the end mirrors the start, so that the `guard` + 1 samples from
// any position on are one contiguous run of memory: the neighbours an
// interpolating read needs (up to eight) are one or two vector loads.
struct DelayLine
{
    static constexpr uint32_t guard = 7;

    std::vector<float> buffer;
    uint32_t mask = 0;
    uint32_t writeIndex = 0;
    double deepestCubic = 0.0; // mask - 3: the deepest delay a cubic read takes

    void setSize (uint32_t requiredLength)
    {
        uint32_t length = 1;
        while (length < requiredLength)
            length <<= 1;
        buffer.assign (length + guard, 0.0f);
        mask = length - 1;
        deepestCubic = static_cast<double> (mask) - 3.0;
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    void write (float x) noexcept
    {
        writeIndex = (writeIndex + 1) & mask;
        buffer[writeIndex] = x;
        if (writeIndex < guard)
            buffer[mask + 1 + writeIndex] = x;
    }

    // write (x) n times.
    void writeRepeated (float x, uint32_t n) noexcept
    {
        if constexpr (plainRendering)
        {
            for (uint32_t i = 0; i < n; ++i)
                write (x);
            return;
        }

        uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        if (bits == 0) // +0, the silence of an idle engine: all-zero bytes
            writeRun (n, [] (float* to, uint32_t, uint32_t count) { std::memset (to, 0, count * sizeof (float)); });
        else
            writeRun (n, [x] (float* to, uint32_t, uint32_t count) { std::fill_n (to, count, x); });
    }

    // write (x[i]) for each of n samples in a row.
    void write (const float* x, uint32_t n) noexcept
    {
        if constexpr (plainRendering)
        {
            for (uint32_t i = 0; i < n; ++i)
                write (x[i]);
            return;
        }

        writeRun (n, [x] (float* to, uint32_t from, uint32_t count) { copySamples (x + from, to, static_cast<int32_t> (count)); });
    }

    // n writes at once, of which only the last buffer length are kept anyway:
    // place (to, from, count) stores samples from .. from + count - 1 of the run.
    template <typename Place>
    void writeRun (uint32_t n, Place&& place) noexcept
    {
        const uint32_t kept = std::min (n, mask + 1);
        const uint32_t skipped = n - kept;
        const uint32_t first = (writeIndex + skipped + 1) & mask;
        const uint32_t untilEnd = std::min (kept, mask + 1 - first);
        place (buffer.data() + first, skipped, untilEnd);
        place (buffer.data(), skipped + untilEnd, kept - untilEnd);
        copySamples (buffer.data(), buffer.data() + mask + 1, guard);
        writeIndex = (writeIndex + n) & mask;
    }

    // d = 0 is the newest sample.
    float read (uint32_t d) const noexcept { return buffer[(writeIndex - d) & mask]; }

    float readCubic (float delay) const noexcept
    {
        const float upper = static_cast<float> (mask) - 3.0f;
        // Written so that a NaN delay reads at 1 instead of converting NaN to an index.
        const float d = delay >= 1.0f ? (delay > upper ? upper : delay) : 1.0f;
        const auto n = static_cast<uint32_t> (d);
        return readCubicAt (n, d - static_cast<float> (n));
    }

    // The same read for a delay kept in double precision: clamped and split in
    // double, so the fraction keeps its resolution at deep delays.
    float readCubic (double delay) const noexcept
    {
        const double upper = deepestCubic;
        const double d = delay >= 1.0 ? (delay > upper ? upper : delay) : 1.0;
        const auto n = static_cast<uint32_t> (d);
        return readCubicAt (n, static_cast<float> (d - static_cast<double> (n)));
    }

    // Catmull-Rom read at whole delay n plus fraction t.
    float readCubicAt (uint32_t n, float t) const noexcept
    {
        const CubicWeights w (t);
        const uint32_t i = writeIndex - n;
        return w.c0 * buffer[(i + 1) & mask] + w.c1 * buffer[i & mask]
             + w.c2 * buffer[(i - 1) & mask] + w.c3 * buffer[(i - 2) & mask];
    }

    // Two readCubic (double) reads at once, in lanes 0 and 1 (lanes 2 and 3
    // carry values no one reads), each bit for bit what the single read gives.
    Float4 readCubic2 (Double2 delays) const noexcept
    {
        // max before min, so that a NaN delay reads at 1.
        const Double2 d = min (max (delays, Double2::fill (1.0)), Double2::fill (deepestCubic));
        const Int2 whole = truncate (d);
        const Float4 t = toFloats (d - Double2::from (whole), d);

        // Each tap's four samples, two older .. one newer than its whole delay,
        // in ascending memory order; rows[j] holds sample j of both taps.
        const Float4 a = Float4::load (buffer.data() + ((writeIndex - static_cast<uint32_t> (whole.lane<0>()) - 2) & mask));
        const Float4 b = Float4::load (buffer.data() + ((writeIndex - static_cast<uint32_t> (whole.lane<1>()) - 2) & mask));
        const Float4 low = interleaveLow (a, b);
        const Float4 high = interleaveHigh (a, b);
        const Float4 rows[4] { low, highHalves (low, low), high, highHalves (high, high) };
        return interpolateCubic (t, rows);
    }

    // Four readCubic (double) reads at once, each lane bit for bit what the
    // single read gives: the delays are clamped and split two at a time, the
    // weights of all four taps are one vector each, and a tap's four samples
    // are one load (in ascending memory order, the guard standing in for a wrap).
    // Delays and results stay in registers: a vector load of values just
    // stored one by one would stall.
    Float4 readCubic4 (Double2 delays01, Double2 delays23) const noexcept { return readCubic4 (delays01, delays23, writeIndex); }

    // The same reads with delay 0 at position `newest` instead of the newest
    // write: a line written ahead of its reads is read as it stood back then.
    Float4 readCubic4 (Double2 delays01, Double2 delays23, uint32_t newest) const noexcept
    {
        const Double2 one = Double2::fill (1.0);
        const Double2 upper = Double2::fill (deepestCubic);
        // max before min, so that a NaN delay reads at 1.
        const Double2 d01 = min (max (delays01, one), upper);
        const Double2 d23 = min (max (delays23, one), upper);
        const Int2 n01 = truncate (d01);
        const Int2 n23 = truncate (d23);
        const Float4 t = toFloats (d01 - Double2::from (n01), d23 - Double2::from (n23));

        const uint32_t whole[4] { static_cast<uint32_t> (n01.lane<0>()), static_cast<uint32_t> (n01.lane<1>()),
                                  static_cast<uint32_t> (n23.lane<0>()), static_cast<uint32_t> (n23.lane<1>()) };

        // Rows: the samples two older .. one newer than each tap's whole delay.
        Float4 rows[4];
        for (int k = 0; k < 4; ++k)
            rows[k] = Float4::load (buffer.data() + ((newest - whole[k] - 2) & mask));
        transpose (rows[0], rows[1], rows[2], rows[3]);

        return interpolateCubic (t, rows);
    }
};

// readCubic (double) of two lines at once: lane 0 reads line a at the delay
// in lane 0, lane 1 line b at the delay in lane 1 (lanes 2 and 3 carry values
// no one reads), each lane bit for bit what the single read gives.
[[gnu::always_inline]] inline Float4 readCubicPair (const DelayLine& a, const DelayLine& b, Double2 delays) noexcept
{
    // max before min, so that a NaN delay reads at 1.
    const Double2 d = min (max (delays, Double2::fill (1.0)), Double2::of (a.deepestCubic, b.deepestCubic));
    const Int2 whole = truncate (d);
    const Float4 t = toFloats (d - Double2::from (whole), Double2::fill (0.0));

    // Rows: the samples two older .. one newer than each whole delay.
    const auto row = [] (const DelayLine& line, int32_t n) __attribute__ ((always_inline))
    {
        return Float4::load (line.buffer.data() + ((line.writeIndex - static_cast<uint32_t> (n) - 2) & line.mask));
    };
    const Float4 rowA = row (a, whole.lane<0>()), rowB = row (b, whole.lane<1>());
    const Float4 low = interleaveLow (rowA, rowB), high = interleaveHigh (rowA, rowB);
    const Float4 rows[4] { low, highHalves (low, low), high, highHalves (high, high) };
    return interpolateCubic (t, rows);
}

// readCubic4 of two lines at once: lanes 0..3 read line a at delays da, lanes
// 4..7 line b at db (b may be a), each lane bit for bit what the single read
// gives; delay 0 is at positions newestA and newestB (as in readCubic4).
template <typename Build>
[[gnu::always_inline]] inline Float8<Build> readCubic8 (const DelayLine& a, uint32_t newestA, const Double4<Build>& delaysA,
                                                       const DelayLine& b, uint32_t newestB, const Double4<Build>& delaysB) noexcept
{
    using F8 = Float8<Build>;
    using D4 = Double4<Build>;
    const D4 one = D4::fill (1.0);
    // max before min, so that a NaN delay reads at 1.
    const D4 da = min (max (delaysA, one), D4::fill (a.deepestCubic));
    const D4 db = min (max (delaysB, one), D4::fill (b.deepestCubic));
    const auto na = truncate (da);
    const auto nb = truncate (db);
    const F8 t = F8::join (toFloats (da - D4::from (na)), toFloats (db - D4::from (nb)));

    int32_t whole[8];
    na.store (whole);
    nb.store (whole + 4);

    // Rows: the samples two older .. one newer than each tap's whole delay.
    const auto row = [] (const DelayLine& line, uint32_t newest, int32_t n) __attribute__ ((always_inline))
    {
        return Float4::load (line.buffer.data() + ((newest - static_cast<uint32_t> (n) - 2) & line.mask));
    };
    F8 rows[4];
    for (int k = 0; k < 4; ++k)
        rows[k] = F8::join (row (a, newestA, whole[k]), row (b, newestB, whole[4 + k]));
    transpose (rows[0], rows[1], rows[2], rows[3]);

    return interpolateCubic (t, rows);
}

// readCubic8 at the lines' newest writes.
template <typename Build>
[[gnu::always_inline]] inline Float8<Build> readCubic8 (const DelayLine& a, const Double4<Build>& delaysA, const DelayLine& b,
                                                       const Double4<Build>& delaysB) noexcept
{
    return readCubic8<Build> (a, a.writeIndex, delaysA, b, b.writeIndex, delaysB);
}

} // namespace vorla
