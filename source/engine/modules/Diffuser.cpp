#include "modules/Diffuser.h"

#include "blocks/ChannelMixing.h"
#include "blocks/Curves.h"
#include "blocks/Lanes.h"
#include "blocks/Random.h"
#include "blocks/Samples.h"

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

// n samples of `from` written into line c of the stage (its write position left
// where it was). The position advances before storing, so a delay of 0 returns
// the value just stored.
[[gnu::always_inline]] inline void writeLine (DiffuserStage& stage, int c, const float* from, int32_t n) noexcept
{
    const uint32_t first = (stage.writeIndex + 1) & stage.masks[c];
    copySamples (from, stage.line (c) + first, n);
    if (first < DiffuserStage::guard || first + static_cast<uint32_t> (n) > stage.masks[c] + 1)
        stage.keepGuard (c, first, n);
}

// Stage k's crossfade weight of each of n samples (a multiple of 4): it moves to
// its new delays while the fade runs from k/4 to (k+1)/4. Four at a time, each
// as smoothstep (std::clamp (fade * 4 - k, 0, 1)) gives it, the fade being
// positive and never NaN.
void stageWeights (const float* fades, int k, int32_t n, float* weights) noexcept
{
    const Float4 four = Float4::fill (4.0f), stage = Float4::fill (static_cast<float> (k));
    const Float4 zero = Float4::fill (0.0f), one = Float4::fill (1.0f);
    for (int32_t i = 0; i < n; i += 4)
    {
        const Float4 t = min (max (Float4::load (fades + i) * four - stage, zero), one);
        smoothstep (t).store (weights + i);
    }
}

// A stage's mix of a padded run: each slot's reads (while blending, crossfaded
// from the old reads by the weight where it is below 1) with its polarity, then
// the eight-point transform across the slots, each channel into its
// destination: butterflies of span 1 and 2 within each half, then span 4 across
// the halves; each sum and difference exactly x[j] + x[j + h] and x[j] - x[j + h].
template <typename Build, bool blending>
[[gnu::always_inline]] inline void mixStage (const float* const (&now)[8], const float* const (&old)[8], const float* weights,
                                             const float (&polarity)[8], float* const (&to)[8], int32_t padded) noexcept
{
    using F8 = Float8<Build>;
    const F8 scale = F8::fill (hadamardScale);
    for (int32_t v = 0; v < padded; v += 8)
    {
        F8 x[8];
        for (int c = 0; c < 8; ++c)
        {
            x[c] = F8::load (now[c] + v);
            if constexpr (blending)
            {
                const F8 w = F8::load (weights + v), o = F8::load (old[c] + v);
                x[c] = select (w < F8::fill (1.0f), (x[c] - o) * w + o, x[c]);
            }
            x[c] = x[c] * F8::fill (polarity[c]);
        }
        for (int span = 1; span < 8; span *= 2)
            for (int j = 0; j < 8; ++j)
                if ((j & span) == 0)
                {
                    const F8 a = x[j], b = x[j + span];
                    x[j] = a + b;
                    x[j + span] = a - b;
                }
        for (int c = 0; c < 8; ++c)
            (x[c] * scale).store (to[c] + v);
    }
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

    // Each line holds the longest delay any size up to 2 and any stretch can
    // give it, and a run more: a run's writes come before its reads.
    for (auto& stage : stages)
    {
        uint32_t total = 0;
        for (int c = 0; c < numChannels; ++c)
        {
            const int32_t longest = roundToSamples (std::max (stage.baseMs[c], stage.stretchedMs[c]) * 2.0 * 0.001 * sampleRate);
            uint32_t length = 8;
            while (length < static_cast<uint32_t> (longest + maxRun + 8))
                length <<= 1;
            stage.lineStart[c] = total;
            stage.masks[c] = length - 1;
            total += length + DiffuserStage::guard;
        }
        stage.buffer.assign (total, 0.0f);
        stage.writeIndex = 0;
        for (int slot = 0; slot < numChannels; ++slot)
        {
            stage.slotStart[slot] = stage.lineStart[stage.permutation[slot]];
            stage.slotMask[slot] = stage.masks[stage.permutation[slot]];
        }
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
        std::copy (std::begin (stage.slotDelay), std::end (stage.slotDelay), stage.slotPreviousDelay);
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
            stage.slotDelay[slot] = static_cast<uint32_t> (stage.delaySamples[stage.permutation[slot]]);
}

template <typename Build>
[[gnu::noinline]] void Diffuser::process (float (&rows)[numChannels][maxRun], int32_t n) noexcept
{
    // Stage after stage over the whole run: a stage's writes of the run come
    // before its reads, which reach back at least to the sample they read
    // for, so each sample reads what it would read sample by sample. Each
    // stage's mix goes straight into the next stage's lines (the last one's
    // into the rows), eight samples a vector.
    const int32_t padded = (n + 7) / 8 * 8;
    float fades[maxRun];
    const bool crossfading = fade < 1.0f;
    if (crossfading)
    {
        for (int32_t k = 0; k < n; ++k)
            fades[k] = fade = std::min (fade + fadeStep, 1.0f);
        std::fill (fades + n, fades + padded, 1.0f);
    }

    for (int c = 0; c < numChannels; ++c)
        writeLine (stages[0], c, rows[c], n);

    for (int k = 0; k < numStages; ++k)
    {
        auto& stage = stages[k];
        // The fade only rises: a stage past its quarter of it all through the
        // run has a weight of 1 (no blend), one before it a weight of 0.
        float weights[maxRun];
        bool blending = false;
        const auto quarterPosition = [k] (float f) { return f * 4.0f - static_cast<float> (k); };
        if (crossfading && quarterPosition (fades[0]) < 1.0f)
        {
            blending = true;
            if (quarterPosition (fades[n - 1]) <= 0.0f)
            {
                std::fill (weights, weights + padded, 0.0f);
            }
            else
            {
                stageWeights (fades, k, padded, weights);
                blending = std::any_of (weights, weights + n, [] (float w) { return w < 1.0f; });
            }
        }

        const float* now[numChannels];
        const float* old[numChannels];
        readStage (k, stage.slotDelay, now);
        if (blending)
            readStage (k, stage.slotPreviousDelay, old);
        stage.writeIndex += static_cast<uint32_t> (n);

        // The mix goes into the next stage's lines, the last one's into the rows.
        float* to[numChannels];
        uint32_t firsts[numChannels];
        DiffuserStage* const next = k + 1 < numStages ? &stages[k + 1] : nullptr;
        for (int c = 0; c < numChannels; ++c)
        {
            firsts[c] = next != nullptr ? (next->writeIndex + 1) & next->masks[c] : 0;
            to[c] = next != nullptr ? next->line (c) + firsts[c] : rows[c];
        }
        const uint32_t guarded = next != nullptr ? next->guardedLines (firsts, n) : 0u;

        if (blending)
            mixStage<Build, true> (now, old, weights, stage.polarity, to, padded);
        else
            mixStage<Build, false> (now, old, weights, stage.polarity, to, padded);

        for (uint32_t lines = guarded; lines != 0; lines &= lines - 1)
        {
            const int c = __builtin_ctz (lines);
            next->keepGuard (c, firsts[c], n);
        }
    }
}

uint32_t DiffuserStage::guardedLines (const uint32_t (&firsts)[8], int32_t n) const noexcept
{
    uint32_t lines = 0;
    for (int c = 0; c < 8; ++c)
        lines |= (firsts[c] < guard || firsts[c] + static_cast<uint32_t> (n) > masks[c] + 1 ? 1u : 0u) << c;
    return lines;
}

void DiffuserStage::keepGuard (int channel, uint32_t first, int32_t n) noexcept
{
    float* const start = line (channel);
    const uint32_t length = masks[channel] + 1;
    const uint32_t end = first + static_cast<uint32_t> (n);
    if (end > length)
        copySamples (start + length, start, static_cast<int32_t> (end - length));
    else if (first < guard)
        copySamples (start + first, start + length + first, static_cast<int32_t> (std::min (end, guard) - first));
}

void Diffuser::readStage (int k, const uint32_t (&delays)[numChannels], const float* (&reads)[numChannels]) const noexcept
{
    // Each output slot reads its shuffled channel.
    const auto& stage = stages[k];
    const uint32_t first = stage.writeIndex + 1;
    uint32_t offsets[numChannels];
    for (int slot = 0; slot < numChannels; ++slot)
        offsets[slot] = stage.slotStart[slot] + ((first - delays[slot]) & stage.slotMask[slot]);
    for (int slot = 0; slot < numChannels; ++slot)
        reads[slot] = stage.buffer.data() + offsets[slot];
}

template void Diffuser::process<PlainBuild> (float (&)[numChannels][maxRun], int32_t) noexcept;
VORLA_BEGIN_AVX2_BUILD
template void Diffuser::process<Avx2Build> (float (&)[numChannels][maxRun], int32_t) noexcept;
VORLA_END_AVX2_BUILD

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
