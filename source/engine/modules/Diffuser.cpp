#include "modules/Diffuser.h"

#include "blocks/ChannelMixing.h"
#include "blocks/Curves.h"
#include "blocks/Random.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace vorla
{
namespace
{
// Nearest integer, halves away from zero; anything not representable gives 0.
int32_t roundToSamples (double x) noexcept
{
    const double r = std::round (x);
    if (! (r >= static_cast<double> (std::numeric_limits<int32_t>::min())
           && r <= static_cast<double> (std::numeric_limits<int32_t>::max())))
        return 0;
    return static_cast<int32_t> (r);
}
} // namespace

Diffuser::Diffuser()
{
    // A fixed random design: each channel's delay lies at a random point of its
    // own eighth of the stage span.
    Xorshift32 random { fourCharSeed ("VORL") };
    double span = 100.0;

    for (auto& stage : stages)
    {
        span *= 0.5;

        for (int i = 0; i < numChannels; ++i)
        {
            const double unit = static_cast<double> (random.next() >> 8) * (1.0 / 16777216.0);
            const double f = (unit + i) * 0.125;
            stage.baseMs[i] = f * span;
            stage.stretchedMs[i] = f * 100.0;
            stage.permutation[i] = i;
            stage.polarity[i] = (random.next() & 1u) != 0 ? -1.0f : 1.0f;
        }

        for (int k = numChannels - 1; k >= 1; --k)
        {
            const auto j = random.next() % static_cast<uint32_t> (k + 1);
            std::swap (stage.permutation[k], stage.permutation[j]);
        }
    }

    for (const auto& stage : stages)
        for (int i = 0; i < numChannels; ++i)
        {
            sumBaseMs += stage.baseMs[i];
            sumSpreadMs += stage.stretchedMs[i] - stage.baseMs[i];
        }
}

void Diffuser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // Room for the longest delay any size up to 2 and any stretch can give.
    for (auto& stage : stages)
    {
        int32_t longest = 0;
        for (int i = 0; i < numChannels; ++i)
            longest = std::max (longest, roundToSamples (std::max (stage.baseMs[i], stage.stretchedMs[i]) * 2.0 * 0.001 * sampleRate));

        uint32_t length = 8;
        while (length < static_cast<uint32_t> (longest + 8))
            length <<= 1;

        stage.buffer.assign (static_cast<size_t> (length) * numChannels, 0.0f);
        stage.mask = length - 1;
        stage.writeIndex = 0;
    }

    fadeStep = 1.0f / static_cast<float> (std::max (roundToSamples (sampleRate * 0.1), 1));
    applyDelays (size, stretch);
    fade = 1.0f;
}

void Diffuser::reset() noexcept
{
    for (auto& stage : stages)
    {
        std::fill (stage.buffer.begin(), stage.buffer.end(), 0.0f);
        stage.writeIndex = 0;
    }

    applyDelays (sizeTarget, stretchTarget);
    fade = 1.0f;
}

void Diffuser::setSize (double scale, bool snap) noexcept
{
    sizeTarget = scale;

    if (snap)
    {
        applyDelays (sizeTarget, stretchTarget);
        fade = 1.0f;
    }
}

void Diffuser::setStretch (double newStretch, bool snap) noexcept
{
    stretchTarget = newStretch;

    if (snap)
    {
        applyDelays (sizeTarget, stretchTarget);
        fade = 1.0f;
    }
}

void Diffuser::controlTick (bool idle) noexcept
{
    if (idle)
        applyPending();

    // A running crossfade is never restarted; new targets wait for its end.
    if (fade < 1.0f)
        return;

    if (sizeTarget == size && stretchTarget == stretch)
        return;

    previousSize = size;
    previousStretch = stretch;

    for (auto& stage : stages)
    {
        std::copy (std::begin (stage.delaySamples), std::end (stage.delaySamples), stage.previousDelaySamples);
        std::copy (std::begin (stage.readOffsets), std::end (stage.readOffsets), stage.previousReadOffsets);
    }

    applyDelays (sizeTarget, stretchTarget);

    bool anyChanged = false;
    for (const auto& stage : stages)
        anyChanged = anyChanged || ! std::equal (std::begin (stage.delaySamples), std::end (stage.delaySamples), stage.previousDelaySamples);

    if (anyChanged)
        fade = 0.0f;
}

void Diffuser::applyPending() noexcept
{
    if (fade >= 1.0f && sizeTarget == size && stretchTarget == stretch)
        return;

    applyDelays (sizeTarget, stretchTarget);
    fade = 1.0f;
}

void Diffuser::applyDelays (double newSize, double newStretch) noexcept
{
    size = newSize;
    stretch = newStretch;

    for (auto& stage : stages)
        for (int i = 0; i < numChannels; ++i)
        {
            const double ms = newStretch == 0.0 ? stage.baseMs[i]
                                                : stage.baseMs[i] + (stage.stretchedMs[i] - stage.baseMs[i]) * newStretch;
            stage.delaySamples[i] = roundToSamples (ms * newSize * 0.001 * sampleRate);
        }

    for (auto& stage : stages)
        for (int slot = 0; slot < numChannels; ++slot)
        {
            const auto c = static_cast<uint32_t> (stage.permutation[slot]);
            stage.readOffsets[slot] = static_cast<uint32_t> (stage.delaySamples[c]) * numChannels - c;
        }
}

void Diffuser::process (float (*channels)[8], int32_t n) noexcept
{
    for (int32_t k = 0; k < n; ++k)
        processSample (channels[k]);
}

void Diffuser::processSample (float (&channels)[8]) noexcept
{
    // Compiled twice: with the crossfade, and without it for the usual case.
    if (fade < 1.0f)
    {
        fade = std::min (fade + fadeStep, 1.0f);
        runStages (channels, std::true_type {});
    }
    else
    {
        runStages (channels, std::false_type {});
    }
}

template <typename Crossfading>
void Diffuser::runStages (float (&channels)[8], Crossfading crossfading) noexcept
{
    Float4 low = Float4::load (channels);
    Float4 high = Float4::load (channels + 4);

    // Unrolled, so that each stage's fields are at fixed places.
#pragma GCC unroll 4
    for (int k = 0; k < numStages; ++k)
    {
        auto& stage = stages[k];
        float* const buffer = stage.buffer.data();

        // The write position advances before storing, so a delay of 0 returns
        // the value just stored.
        const uint32_t w = (stage.writeIndex + 1) & stage.mask;
        stage.writeIndex = w;
        const uint32_t frame = w * numChannels;
        low.store (buffer + frame);
        high.store (buffer + frame + 4);

        // Each output slot reads its shuffled channel straight into place; the
        // mask of the interleaved buffer keeps the channel in the low bits.
        const uint32_t wrap = stage.mask * numChannels + (numChannels - 1);
        const auto readHalf = [&] (const uint32_t (&offsets)[numChannels], int first) noexcept
        {
            const auto read = [&] (int slot) noexcept { return buffer[(frame - offsets[slot]) & wrap]; };
            return Float4::of (read (first), read (first + 1), read (first + 2), read (first + 3));
        };

        low = readHalf (stage.readOffsets, 0);
        high = readHalf (stage.readOffsets, 4);

        if constexpr (crossfading)
        {
            // Stage k moves to its new delays while the fade runs from k/4 to (k+1)/4.
            const float weight = smoothstep (std::clamp (fade * 4.0f - static_cast<float> (k), 0.0f, 1.0f));
            if (weight < 1.0f)
            {
                const Float4 oldLow = readHalf (stage.previousReadOffsets, 0);
                const Float4 oldHigh = readHalf (stage.previousReadOffsets, 4);
                const Float4 wv = Float4::fill (weight);
                low = (low - oldLow) * wv + oldLow;
                high = (high - oldHigh) * wv + oldHigh;
            }
        }

        low = low * Float4::load (stage.polarity);
        high = high * Float4::load (stage.polarity + 4);
        hadamard8 (low, high);
    }

    low.store (channels);
    high.store (channels + 4);
}

int32_t Diffuser::maxDelaySamples() const noexcept
{
    double sum = 0.0;
    for (const auto& stage : stages)
    {
        double longest = 0.0;
        for (int i = 0; i < numChannels; ++i)
            longest = std::max ({ longest, stage.baseMs[i], stage.stretchedMs[i] });
        sum += longest;
    }
    return static_cast<int32_t> (std::ceil (2.0 * sum * 0.001 * sampleRate));
}

double Diffuser::meanDelay() const noexcept
{
    const bool crossfading = fade < 1.0f;
    const double stretchUsed = crossfading && previousStretch > stretch ? previousStretch : stretch;
    const double sizeUsed = crossfading && previousSize > size ? previousSize : size;
    const double sumMs = stretchUsed == 0.0 ? sumBaseMs : sumBaseMs + stretchUsed * sumSpreadMs;
    return sumMs * 0.125 * sizeUsed * 0.001;
}
} // namespace vorla
