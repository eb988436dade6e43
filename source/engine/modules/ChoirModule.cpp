/*
 * Adds a choir to a stereo pair from its mono sum: six pitch-shifted voices, three above and three
 * below, plus a two-tap chorus. The mono input passes an automatic gain and two anti-alias
 * low-passes before the upward voices. The smoothed amount sets the mixing laws that blend dry
 * signal, voices and third voices. process returns a haze mix (dry plus voices) and a filtered
 * voice-and-chorus output. When there is no output to make, the write, writeSilence and idle paths
 * keep the voice lines, chorus line and ramps fed in time. prepare binds the shared lines and
 * sizes everything, then calls reset; setParameters retunes the voices between blocks.
 */
#include "modules/ChoirModule.h"

#include "blocks/FilterLanes.h"
#include "blocks/Maths.h"
#include "blocks/Random.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vorla
{
namespace
{
    constexpr double upwardGrainSeconds = 0.12;
    constexpr double downwardGrainSeconds = 0.2;
    constexpr uint32_t voiceSeeds[6] {
        fourCharSeed ("CHOI"), fourCharSeed ("CHOJ"), fourCharSeed ("CHOK"),
        fourCharSeed ("RVOC"), fourCharSeed ("RVOD"), fourCharSeed ("RVOE")
    };
    constexpr double lowPassQ = 0.7071;


    // The upper half of the amount, which drives the voices.
    float upperHalf (float amount) noexcept { return clampUnit ((amount - 0.5f) * 2.0f); }

    // Anti-alias low-pass ahead of an upward voice: its output must stay below
    // 0.4 of the rate once shifted up by the ratio.
    void designAntiAlias (StateVariableFilter& filter, double ratio, double sampleRate) noexcept
    {
        // Example: at 48 kHz a ratio of 2 puts the cutoff at 9600 Hz and a ratio of 1.5 at 12800
        // Hz; low ratios stop at 18000 Hz.
        filter.design (std::min (0.4 * sampleRate / ratio, 18000.0), lowPassQ, sampleRate);
    }
} // namespace

void ChoirModule::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    // Voice 1 is bound to voice 0's lines, and voices 4 and 5 to voice 3's. This is why runVoices
    // pairs 0 with 1 and 3 with 4, and why these voices get the same inputs as their line's owner.
    voices[1].readLinesOf (voices[0]);
    voices[4].readLinesOf (voices[3]);
    voices[5].readLinesOf (voices[3]);
    for (int k = 0; k < 6; ++k)
        voices[k].prepare (sampleRate, voiceSeeds[k], k < 3 ? upwardGrainSeconds : downwardGrainSeconds);
    // The shortest run any voice can take, capped at maxRun, bounds each stretch in runVoices.
    voiceRun = maxRun;
    for (const auto& voice : voices)
        voiceRun = std::min (voiceRun, voice.longestRun());

    // The anti-alias filters start out designed for the largest ratio, 2: 9600 Hz at 48 kHz.
    upperLowPassRatio = thirdLowPassRatio = 2.0;
    designAntiAlias (upperLowPass, 2.0, sampleRate);
    designAntiAlias (thirdLowPass, 2.0, sampleRate);

    // Two sections per side form each fourth-order 120 Hz high-pass, run one after the other in
    // filterOutput.
    designButterworth4 (leftHighPass, 120.0, sampleRate);
    designButterworth4 (rightHighPass, 120.0, sampleRate);
    // 6000 Hz at common rates; only below about 13.3 kHz does the 0.45 limit take over.
    for (auto& section : outputLowPass)
        section.design (std::min (0.45 * sampleRate, 6000.0), lowPassQ, sampleRate);

    // A one-pole coefficient for a time constant in seconds; for example, 2 ms at 48 kHz gives
    // exp(-1/96) ≈ 0.990.
    const auto coefficient = [this] (double seconds) { return static_cast<float> (maths::exp (-1.0 / (seconds * sampleRate))); };
    fastAttack = coefficient (0.0005);
    slowAttack = coefficient (0.015);
    fastRelease = coefficient (0.06);
    slowRelease = coefficient (0.3);
    gainSmoothing = coefficient (0.002);

    // +-9 cents of detune from the triangle's slope.
    chorus.depth = 2.0 * (maths::exp2 (0.0075) - 1.0) * sampleRate * 0.25;
    // Base delays of 12 ms and 21 ms (576 and 1008 samples at 48 kHz); sing moves the two taps in
    // opposite directions by the same amount.
    chorus.baseLeft = 0.012 * sampleRate;
    chorus.baseRight = 0.021 * sampleRate;
    chorus.increment = 1.0 / (2.0 * sampleRate);
    // At 48 kHz the depth is about 125.1 samples, so longest is ceil(1008 + 125.1) = 1134, the
    // line holds 1150 samples and maxDelaySamples is 1138.
    const auto longest = static_cast<int32_t> (std::ceil (std::max (chorus.baseLeft, chorus.baseRight) + chorus.depth));
    chorus.line.setSize (static_cast<uint32_t> (std::max (8, longest + 16)));
    chorus.maxDelaySamples = longest + 4;
    chorus.clear();

    // Deepest grain delay of a downward voice at ratio 0.5 and of an upward one
    // at ratio 2, with the shifters' 5 cents of jitter.
    const double jitter = maths::exp2 (5.0 / 1200.0);
    // Down: 0.2 × (1.15 − 0.5/1.00289) ≈ 0.130 s; up: 0.12 × (2 × 1.00289 − 0.85) ≈ 0.139 s. At 48
    // kHz tail is ceil(6659.3) + 4 = 6664 samples.
    const double deepest = std::max (downwardGrainSeconds * (1.15 - 0.5 / jitter),
                                     upwardGrainSeconds * (2.0 * jitter + 0.15 - 1.0));
    tail = std::max (chorus.maxDelaySamples, static_cast<int32_t> (std::ceil (sampleRate * deepest + 2.0)) + 4);

    // The three ramps step per sample and take 50 ms, which is 2400 samples at 48 kHz.
    const auto rampLength = std::max (1, static_cast<int32_t> (0.05 * sampleRate));
    amount.setLength (rampLength);
    upperGain.setLength (rampLength);
    lowerGain.setLength (rampLength);

    reset();
}

void ChoirModule::reset() noexcept
{
    for (auto& voice : voices)
        voice.reset();

    upperLowPass.clear();
    thirdLowPass.clear();
    for (int i = 0; i < 2; ++i)
    {
        leftHighPass[i].clear();
        rightHighPass[i].clear();
        outputLowPass[i].clear();
    }
    chorus.clear();

    amount.snapTo (amount.target);
    upperGain.snapTo (upperGain.target);
    lowerGain.snapTo (lowerGain.target);

    thirdVoiceGain = 0.0f;
    chorusGain = 0.0f;
    fastEnvelope = slowEnvelope = 0.0f;
    inputGain = 1.0f;
    // -1 makes the next updateMixingLaws skip its early return, because that return requires a
    // previous amount of 0 or more.
    lastAmount = -1.0f;
    dryGain = 1.0f;
    normaliser = 1.0f;
    outputRinging = false;
    writtenAhead = false;
    // Silence owed to the voices from idle calls without input is dropped along with the states.
    owedSilence = 0;
}

void ChoirModule::setParameters (float choir, int interval, const ModeVoicing& voicing, bool snap) noexcept
{
    const float c = choir;

    // a: the interval of the voices; b: that of the third voices.
    float a = 2.0f;
    float b = 2.0f;
    // Case 0 sets the voices a fourth up (about 1.335); case 1 a fifth (about 1.498); case 2 the
    // third voices a fifth with the voices at an octave; any other interval keeps both at an
    // octave.
    switch (interval)
    {
        case 0: a = maths::pow (2.0f, 5.0f / 12.0f); break;
        case 1: a = maths::pow (2.0f, 7.0f / 12.0f); break;
        case 2: b = maths::pow (2.0f, 7.0f / 12.0f); break;
        default: break;
    }

    // A detune of 10 cents, for example, gives d ≈ 1.0058.
    const double d = maths::exp2 (voicing.choirDetuneCents / 1200.0);
    const double up = a;
    const double third = b;
    // Voices 3 to 5 mirror voices 0 to 2 downward. With both intervals at an octave and d > 1, the
    // ratios are 2, 2/d, 2, 0.5, d/2 and 0.5, so the capped voices sit exactly on the octave.
    const double ratios[6] {
        std::min (up * d, 2.0), up / d, third,
        std::max (1.0 / (up * d), 0.5), d / up, 1.0 / third
    };

    for (int k = 0; k < 6; ++k)
    {
        // A snap jumps to the ratio at once; otherwise the ratio glides over one grain of that
        // voice.
        if (snap)
            voices[k].setRatioNow (ratios[k], 0.0);
        else
            voices[k].setRatio (ratios[k], voices[k].grainLength());
    }

    if (snap)
    {
        amount.snapTo (c);
        upperGain.snapTo (voicing.upperGain);
        lowerGain.snapTo (voicing.lowerGain);
    }
    else
    {
        amount.setTarget (c);
        upperGain.setTarget (voicing.upperGain);
        lowerGain.setTarget (voicing.lowerGain);
    }

    // Taking the larger of the current and new ratios of both upward voices keeps the low-pass low
    // enough while either voice glides. Redesigning only on a change leaves the filter's state
    // undisturbed otherwise.
    const double upperRatio = std::max ({ voices[0].currentRatio(), voices[1].currentRatio(), ratios[0], ratios[1] });
    if (snap || upperRatio != upperLowPassRatio)
    {
        upperLowPassRatio = upperRatio;
        designAntiAlias (upperLowPass, upperRatio, sampleRate);
    }

    const double thirdRatio = voices[2].currentRatio();
    if (snap || thirdRatio != thirdLowPassRatio)
    {
        thirdLowPassRatio = thirdRatio;
        designAntiAlias (thirdLowPass, thirdRatio, sampleRate);
    }
}

float ChoirModule::autoGain (float x, float& fast, float& slow, float& gain) const noexcept
{
    const float a = std::abs (x);
    // Each envelope attacks when the magnitude exceeds it and releases otherwise, at its own pair
    // of rates.
    fast = (fast - a) * (a > fast ? fastAttack : fastRelease) + a;
    slow = (slow - a) * (a > slow ? slowAttack : slowRelease) + a;

    // At an onset the fast envelope runs ahead of the slow one and the gain dips.
    const float target = fast > 1.0e-9f ? std::min (1.5f * slow / fast, 1.0f) : 1.0f;
    gain = (gain - target) * gainSmoothing + target;
    return gain * x;
}

void ChoirModule::updateMixingLaws (float t) noexcept
{
    const float previous = lastAmount;
    lastAmount = t;

    const float amountNow = std::isnan (t) ? 0.0f : t;
    // Scales the chorus in over amounts 0..0.5; from 0.5 upward it holds its full value.
    chorusGain = std::min (2.0f * clampUnit (amountNow), 1.0f) * 0.5618f;

    // Everything else follows the upper half of the amount only: a ramp that
    // stays within the lower half (or above the top) leaves it where it was.
    const float C = upperHalf (amountNow);
    if (! plainRendering && previous >= 0.0f && upperHalf (previous) == C)
        return;

    // g is 2C up to C = 0.25 (0.5 there), then rises to 0.5 × 10^0.6 ≈ 1.99 at C = 1. Dry and
    // voice gains share a unit sum of squares, so at C = 1 they are about 0.449 and 0.893.
    const float g = C <= 0.25f ? C * 0.5f * 4.0f : 0.5f * maths::pow (10.0f, (C - 0.25f) * 0.8f);
    const float norm = std::sqrt (1.0f + g * g);
    dryGain = 1.0f / norm;
    voiceGain = g / norm;

    // The third voices fade in with a smoothstep over C from 0.4 to 1; at C = 1 the normaliser is
    // 1/√1.5 ≈ 0.816.
    const float r = std::clamp ((C - 0.4f) / 0.6f, 0.0f, 1.0f);
    thirdVoiceGain = (3.0f - 2.0f * r) * r * r * 0.70710677f;
    normaliser = 1.0f / std::sqrt (1.0f + thirdVoiceGain * thirdVoiceGain);

    // Holds at 0.5 up to C = 0.5, then reaches 0.75 at C = 1.
    outputLowPassGain = 0.25f * clampUnit ((C - 0.5f) * 2.0f) + 0.5f;
}

// A triangle from -1 to 1 and back with parabolic corners.
float ChoirModule::chorusTriangle() const noexcept
{
    const double p = chorus.phase;
    const double q = p - 0.5;
    // The parabolas meet the linear slope at ±0.9 with the same slope of 4, so the triangle peaks
    // at ±0.95 without a kink.
    if (std::abs (q) < 0.025)
        return static_cast<float> (0.95 - 80.0 * q * q);
    if (p < 0.025)
        return static_cast<float> (80.0 * p * p - 0.95);
    if (p > 0.975)
        return static_cast<float> (80.0 * (p - 1.0) * (p - 1.0) - 0.95);
    return static_cast<float> (1.0 - 4.0 * std::abs (q));
}

int32_t ChoirModule::singingSamples (int32_t n) const noexcept
{
    // Its parameters change only between blocks: with a target that is not 0
    // it sings throughout, else until its amount's ramp has reached 0.
    if (! (amount.target == 0.0f))
        return n;
    LinearRamp ramp = amount;
    int32_t k = 0;
    // Counts the samples that still have a non-zero amount; a ramp already at 0 gives 0, and
    // process then takes only its silent path.
    for (; k < n && ! (ramp.value() == 0.0f); ++k)
        ramp.next();
    return k;
}

template <typename Build>
void ChoirModule::sing (const float* mono, int32_t n, SungRun& sung) noexcept
{
    // Stage after stage over the run, each keeping its state in registers:
    // first the ramps and the mixing laws they lead to, sample by sample.
    float chorusGains[maxRun], thirdGains[maxRun], voiceFactors[maxRun], upper[maxRun], lower[maxRun];
    // The heard bits: 1 for the upper voices, 2 for the lower voices, 4 for the third voices. A
    // voice only counts as heard when its gain is non-zero.
    uint8_t voicesHeard[maxRun] {}; // zeroed only to quiet a warning about n = 0
    int32_t k = 0;
    while (k < n)
    {
        const float t = amount.next();
        if (plainRendering || ! (t == lastAmount))
            updateMixingLaws (t);
        upper[k] = upperGain.next();
        lower[k] = lowerGain.next();

        chorusGains[k] = chorusGain;
        thirdGains[k] = thirdVoiceGain;
        voiceFactors[k] = voiceGain * 1.6329932f * normaliser;
        sung.dryGain[k] = dryGain;
        sung.outputLowPassGain[k] = outputLowPassGain;
        voicesHeard[k] = static_cast<uint8_t> ((voiceGain != 0.0f && upper[k] != 0.0f ? 1 : 0)
                                               | (voiceGain != 0.0f && lower[k] != 0.0f ? 2 : 0) | (thirdVoiceGain != 0.0f ? 4 : 0));
        ++k;

        // With the ramps at rest, every further sample is this one again.
        if (! plainRendering && amount.remaining <= 0 && upperGain.remaining <= 0 && lowerGain.remaining <= 0)
            break;
    }
    // When the loop broke early, every value after sample k - 1 would repeat it, so the rest of
    // the run is filled with copies.
    if (k < n)
    {
        const int32_t last = k - 1;
        const float chorusGainNow = chorusGains[last], thirdGainNow = thirdGains[last], voiceFactorNow = voiceFactors[last];
        const float upperNow = upper[last], lowerNow = lower[last];
        const float dryGainNow = sung.dryGain[last], outputLowPassGainNow = sung.outputLowPassGain[last];
        const uint8_t voicesHeardNow = voicesHeard[last];
        for (; k < n; ++k)
        {
            chorusGains[k] = chorusGainNow;
            thirdGains[k] = thirdGainNow;
            voiceFactors[k] = voiceFactorNow;
            upper[k] = upperNow;
            lower[k] = lowerNow;
            sung.dryGain[k] = dryGainNow;
            sung.outputLowPassGain[k] = outputLowPassGainNow;
            voicesHeard[k] = voicesHeardNow;
        }
    }

    for (k = 0; k < n; ++k)
    {
        // The line is written and the phase advanced on every sample, heard or not, so the chorus
        // stays continuous when its gain returns.
        chorus.line.write (mono[k]);
        float left = 0.0f, right = 0.0f;
        if (chorusGains[k] != 0.0f)
        {
            const double D = chorusTriangle() * chorus.depth;
            // The left tap shortens by D as the right lengthens by D, giving opposite pitch shifts
            // on the two sides.
            const Float4 taps = chorus.line.readCubic2 (Double2::of (chorus.baseLeft - D, chorus.baseRight + D));
            left = taps.lane<0>() * chorusGains[k];
            right = taps.lane<1>() * chorusGains[k];
        }
        chorus.advancePhase();
        sung.chorusLeft[k] = left;
        sung.chorusRight[k] = right;
    }

    float upperInput[maxRun], thirdInput[maxRun];
    lowPassInputs (mono, upperInput, thirdInput, n);

    float y[6][maxRun];
    runVoices<Build> (upperInput, thirdInput, mono, voicesHeard, n, y);
    for (k = 0; k < n; ++k)
    {
        const float third = thirdGains[k];
        // Left hears voices 0 and 3, right hears voices 1 and 4, and both hear the third voices 2
        // and 5.
        sung.voiceLeft[k] = ((y[0][k] + third * y[2][k]) * upper[k] + (y[3][k] + third * y[5][k]) * lower[k]) * voiceFactors[k];
        sung.voiceRight[k] = ((y[1][k] + third * y[2][k]) * upper[k] + (y[4][k] + third * y[5][k]) * lower[k]) * voiceFactors[k];
    }
}

template <typename Build>
void ChoirModule::runVoices (const float* upper, const float* third, const float* mono, const uint8_t* voicesHeard, int32_t n,
                             float (&out)[6][maxRun]) noexcept
{
    // A voice that is not heard is only written, so it stays ready to sound;
    // two heard voices are read together. Each line's writer goes first, over
    // the same stretch as its readers: a stretch where the same voices are heard.
    const auto run = [] (PitchShifter& voice, const float* x, bool isHeard, float* y, int32_t m) {
        if (isHeard)
        {
            voice.process<Build> (x, y, m);
            return;
        }
        voice.write (x, m);
        std::fill_n (y, m, 0.0f);
    };
    const auto runPair = [&run] (PitchShifter& a, const float* xa, bool aHeard, PitchShifter& b, const float* xb, bool bHeard,
                                 float* ya, float* yb, int32_t m) {
        if (aHeard && bHeard)
        {
            PitchShifter::processTwo<Build> (a, xa, b, xb, ya, yb, m);
            return;
        }
        run (a, xa, aHeard, ya, m);
        run (b, xb, bHeard, yb, m);
    };

    for (int32_t start = 0, end; start < n; start = end)
    {
        const int bits = voicesHeard[start];
        // A stretch grows while the heard bits stay the same and it is shorter than voiceRun.
        for (end = start + 1; end < n && end - start < voiceRun && voicesHeard[end] == bits; ++end)
        {
        }
        const int32_t m = end - start;
        const bool upOn = (bits & 1) != 0, downOn = (bits & 2) != 0, thirdOn = (bits & 4) != 0;
        runPair (voices[0], upper + start, upOn, voices[1], upper + start, upOn, out[0] + start, out[1] + start, m);
        runPair (voices[3], mono + start, downOn, voices[4], mono + start, downOn, out[3] + start, out[4] + start, m);
        // Voice 2 sounds only with the upper voices and thirds on; voice 5 only with the lower
        // voices and thirds on.
        runPair (voices[2], third + start, upOn && thirdOn, voices[5], mono + start, downOn && thirdOn, out[2] + start,
                 out[5] + start, m);
    }
}

// Keeps the ramps and the chorus in step with process for a sample that produces no output.
void ChoirModule::writeRampsAndChorus (float x) noexcept
{
    amount.next();
    upperGain.next();
    lowerGain.next();

    chorus.line.write (x);
    chorus.advancePhase();
}

void ChoirModule::writeBeforeVoices (float x, float& upper, float& third) noexcept
{
    writeRampsAndChorus (x);
    lowPassInputs (&x, &upper, &third, 1);
}

void ChoirModule::lowPassInputs (const float* x, float* upper, float* third, int32_t n) noexcept
{
    // Both low-passes on the same input, as one pair; the gain's and the
    // filters' states held in registers over the run.
    float fast = fastEnvelope, slow = slowEnvelope, gain = inputGain;
    // Lane 0 holds the upper voices' low-pass and lane 1 the third voice's, both fed the same
    // auto-gained sample. The states go back to the members after the run.
    PairLanes lowPasses (upperLowPass, thirdLowPass);
    for (int32_t i = 0; i < n; ++i)
    {
        const Float4 lowPassed = lowPasses.lowPass (Float4::fill (autoGain (x[i], fast, slow, gain)));
        upper[i] = lowPassed.lane<0>();
        third[i] = lowPassed.lane<1>();
    }
    lowPasses.store (upperLowPass, thirdLowPass);
    fastEnvelope = fast;
    slowEnvelope = slow;
    inputGain = gain;
}

void ChoirModule::writeVoices (float upper, float third, float x) noexcept
{
    // The same inputs runVoices gives each voice: the upper low-pass for voices 0 and 1, the third
    // low-pass for voice 2, and the raw input for voices 3 to 5.
    voices[0].write (upper);
    voices[1].write (upper);
    voices[2].write (third);
    for (int k = 3; k < 6; ++k)
        voices[k].write (x);
}

void ChoirModule::write (float x) noexcept
{
    float s, s3;
    writeBeforeVoices (x, s, s3);
    writeVoices (s, s3, x);
}

void ChoirModule::writeRampsAndChorusSilence (int32_t n) noexcept
{
    chorus.line.writeRepeated (0.0f, static_cast<uint32_t> (n));
    advanceRampsAndChorus (n);
}

void ChoirModule::advanceRampsAndChorus (int32_t n) noexcept
{
    amount.advance (n);
    upperGain.advance (n);
    lowerGain.advance (n);

    chorus.advancePhaseBy (n);
}

void ChoirModule::writeSilence (int32_t n) noexcept
{
    // Once a +0 sample leaves the automatic gain and the low-passes exactly as
    // they were, every further one does too and gives the same voice inputs
    // (same state, same input): the rest only move the ramps, the chorus and
    // the voices, all at once.
    for (; n > 0; --n)
    {
        // Compares the automatic gain and low-pass states before and after one zero sample to find
        // the point where further silence changes nothing.
        const auto before = gainAndFilterState();
        float upper, third;
        writeBeforeVoices (0.0f, upper, third);
        writeVoices (upper, third, 0.0f);
        if (! plainRendering && gainAndFilterState() == before)
        {
            // Accounts for the sample just written; the remaining n samples are then written in
            // one go with the inputs that sample gave.
            --n;
            writeRampsAndChorusSilence (n);
            voices[0].writeRepeated (upper, n);
            voices[1].writeRepeated (upper, n);
            voices[2].writeRepeated (third, n);
            for (int k = 3; k < 6; ++k)
                voices[k].writeRepeated (0.0f, n);
            return;
        }
    }
}

void ChoirModule::write (const float* x, int32_t n) noexcept
{
    if constexpr (plainRendering)
    {
        for (int32_t i = 0; i < n; ++i)
            write (x[i]);
        return;
    }

    // Voice by voice over chunks of the block rather than sample by sample: the
    // voices are independent of each other, and one loop keeps one voice at hand.
    constexpr int32_t chunk = 64;
    float upper[chunk], third[chunk];
    for (int32_t start = 0; start < n; start += chunk)
    {
        const int32_t m = std::min (chunk, n - start);
        chorus.line.write (x + start, static_cast<uint32_t> (m));
        advanceRampsAndChorus (m);
        lowPassInputs (x + start, upper, third, m);
        voices[0].write (upper, m);
        voices[1].write (upper, m);
        voices[2].write (third, m);
        for (int k = 3; k < 6; ++k)
            voices[k].write (x + start, m);
    }
}

void ChoirModule::idle (const float* mono, int32_t n) noexcept
{
    if (writtenAhead)
        return;
    if (mono == nullptr)
    {
        // Silence without input is only counted, and written out before the next real input (or at
        // once under plainRendering), so the lines keep their order in time.
        owedSilence += n;
        if constexpr (plainRendering)
            writeOwedSilence();
        return;
    }
    writeOwedSilence();
    write (mono, n);
}

void ChoirModule::writeOwedSilence() noexcept
{
    writeSilence (owedSilence);
    owedSilence = 0;
}

namespace
{
    // The output filters on one sample of the voices: their low-pass, scaled,
    // with the chorus taps added, through the fourth-order high-pass.
    template <typename LowPass, typename HighPass>
    [[gnu::always_inline]] inline Float4 filterOutput (LowPass&& lowPass, HighPass&& first, HighPass&& second, Float4 voices, float gain,
                                                       Float4 chorus) noexcept
    {
        const Float4 y = lowPass.lowPass (voices) * Float4::fill (gain) + chorus;
        return second.highPass (first.highPass (y));
    }
} // namespace

// Out of line, like the bloom's: inlined into the engine's sample loop, its
// stages leave the chain around them short of registers.
template <typename Build>
[[gnu::noinline]] void ChoirModule::process (const float* left, const float* right, int32_t n, float* hazeLeft,
                                             float* hazeRight, float* outLeft, float* outRight, bool* heard) noexcept
{
    // The samples that sing come first in the block; the rest are handled by the silent path
    // below.
    const int32_t singing = singingSamples (n);
    if (singing > 0)
    {
        float mono[maxRun];
        for (int32_t k = 0; k < singing; ++k)
            mono[k] = (left[k] + right[k]) * 0.5f;
        SungRun sung;
        sing<Build> (mono, singing, sung);

        PairLanes lowPass (outputLowPass[0], outputLowPass[1]);
        PairLanes first (leftHighPass[0], rightHighPass[0]);
        PairLanes second (leftHighPass[1], rightHighPass[1]);
        for (int32_t k = 0; k < singing; ++k)
        {
            // The haze mix is the dry input scaled by the dry gain plus the voices, without the
            // chorus or the output filters.
            hazeLeft[k] = left[k] * sung.dryGain[k] + sung.voiceLeft[k];
            hazeRight[k] = right[k] * sung.dryGain[k] + sung.voiceRight[k];
            const Float4 y = filterOutput (lowPass, first, second, Float4::pair (sung.voiceLeft[k], sung.voiceRight[k]),
                                           sung.outputLowPassGain[k], Float4::pair (sung.chorusLeft[k], sung.chorusRight[k]));
            outLeft[k] = y.lane<0>();
            outRight[k] = y.lane<1>();
            heard[k] = true;
        }
        lowPass.store (outputLowPass[0], outputLowPass[1]);
        first.store (leftHighPass[0], rightHighPass[0]);
        second.store (leftHighPass[1], rightHighPass[1]);
        // Decides whether the silent samples that follow must still run the output filters down.
        outputRinging = outputFiltersRinging();
    }

    // Silent: its voices are kept running, and its output filters run until
    // they have rung out.
    if (writtenAhead && ! outputRinging)
    {
        // Nothing rings and the voices were written ahead, so the haze passes the input through,
        // the output is silence and nothing is heard.
        copySamples (left + singing, hazeLeft + singing, n - singing);
        copySamples (right + singing, hazeRight + singing, n - singing);
        std::fill (outLeft + singing, outLeft + n, 0.0f);
        std::fill (outRight + singing, outRight + n, 0.0f);
        std::fill (heard + singing, heard + n, false);
        return;
    }
    for (int32_t k = singing; k < n; ++k)
    {
        // Keeps the voice lines fed with the mono input unless they were already written ahead.
        if (! writtenAhead)
            write ((left[k] + right[k]) * 0.5f);
        hazeLeft[k] = left[k];
        hazeRight[k] = right[k];

        heard[k] = outputRinging;
        outLeft[k] = outRight[k] = 0.0f;
        if (heard[k])
        {
            const Float4 silence = Float4::pair (0.0f, 0.0f);
            // Runs the filters on zero input with the last low-pass gain until every state is
            // exactly 0; the state is checked after each sample.
            const Float4 y = filterOutput (SectionPair { outputLowPass[0], outputLowPass[1] }, SectionPair { leftHighPass[0], rightHighPass[0] },
                                           SectionPair { leftHighPass[1], rightHighPass[1] }, silence, outputLowPassGain, silence);
            outLeft[k] = y.lane<0>();
            outRight[k] = y.lane<1>();
            outputRinging = outputFiltersRinging();
        }
    }
}

// Explicit instantiations for both builds; the AVX2 ones sit between the build macros.
template void ChoirModule::sing<PlainBuild> (const float*, int32_t, SungRun&) noexcept;
template void ChoirModule::process<PlainBuild> (const float*, const float*, int32_t, float*, float*, float*, float*, bool*) noexcept;
VORLA_BEGIN_AVX2_BUILD
template void ChoirModule::sing<Avx2Build> (const float*, int32_t, SungRun&) noexcept;
template void ChoirModule::process<Avx2Build> (const float*, const float*, int32_t, float*, float*, float*, float*, bool*) noexcept;
VORLA_END_AVX2_BUILD

bool ChoirModule::outputFiltersRinging() const noexcept
{
    // Counts as ringing while any integrator state of the output low-pass or high-pass sections is
    // non-zero.
    for (const auto* section : { &leftHighPass[0], &leftHighPass[1], &rightHighPass[0], &rightHighPass[1],
                                 &outputLowPass[0], &outputLowPass[1] })
        if (section->ic1eq != 0.0f || section->ic2eq != 0.0f)
            return true;
    return false;
}

void ChoirModule::flush() noexcept
{
    upperLowPass.flush();
    thirdLowPass.flush();
    for (int i = 0; i < 2; ++i)
    {
        leftHighPass[i].flush();
        rightHighPass[i].flush();
        outputLowPass[i].flush();
    }
    flushTiny (fastEnvelope);
    flushTiny (slowEnvelope);
    // Rechecked after flushing, so process sees the flushed states when it decides whether the
    // output still rings.
    outputRinging = outputFiltersRinging();
}
} // namespace vorla
