/*
 * Ducks a reverb gain and a haze gain from the input level. controlTick runs once per control
 * interval with a level in dB. It feeds a hold-and-release envelope, maps that envelope with the
 * smoothed amount to a depth in dB, and sets both gains to glide there within one interval.
 * nextGains or idle then steps the gains per sample. prepare must come first, because it derives
 * the coefficients and ramp length from the control rate, and it ends in reset.
 */
#include "modules/BreatheDucker.h"

#include "blocks/Maths.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
void BreatheDucker::prepare (double newSampleRate, int controlInterval)
{
    sampleRate = newSampleRate;
    samplesPerTick = std::max (controlInterval, 1);
    controlRate = sampleRate / samplesPerTick;
    // A 10 ms attack counted in control ticks: at 48 kHz and 32 samples per tick the control rate
    // is 1500 Hz, giving exp(-1/15) ≈ 0.936.
    attack = static_cast<float> (maths::exp (-1.0 / (0.01 * controlRate)));
    lastAmount = -1.0f;
    // The hold lasts 80 ms, which is 120 ticks at 1500 Hz; during it a falling level leaves the
    // envelope where it is.
    holdTicks = static_cast<int32_t> (std::lround (0.08 * controlRate));
    amount.setLength (std::max (static_cast<int32_t> (0.05 * controlRate), 1));
    reset();
}

void BreatheDucker::reset() noexcept
{
    amount.snapTo (amount.target);
    envelope = 0.0f;
    depthDb = 0.0f;
    holdCounter = 0;
    verbGain.snapTo (1.0f);
    hazeDuckGain.snapTo (1.0f);
    active = amount.target > 0.0f;
}

void BreatheDucker::setAmount (float breathe, bool snap) noexcept
{
    if (snap)
        amount.snapTo (breathe);
    else
        amount.setTarget (breathe);
    if (breathe > 0.0f)
        active = true;
}

void BreatheDucker::controlTick (float levelDb) noexcept
{
    const float a = amount.next();

    // Above half the amount the release lengthens from 0.4 s to 1.2 s per factor 10.
    if (plainRendering || ! (a == lastAmount))
    {
        lastAmount = a;
        // c maps amounts 0.5..1 onto 0..1, so the time constant runs from 0.4/ln 10 ≈ 0.174 s to
        // 1.2/ln 10 ≈ 0.521 s.
        const float c = std::isnan (a) ? 0.0f : std::clamp ((a - 0.5f) * 2.0f, 0.0f, 1.0f);
        const double seconds = static_cast<double> (0.4f * maths::pow (3.0f, c)) / maths::log (10.0);
        release = seconds > 0.0 ? static_cast<float> (maths::exp (-1.0 / (seconds * controlRate))) : 0.0f;
    }

    // -55 dB maps to 0 and -35 dB to 1; for example, -45 dB gives 0.5.
    const float level = (levelDb + 55.0f) / 20.0f;
    const float e = level > 0.0f ? std::min (level, 1.0f) : 0.0f; // NaN reads as silence

    if (e >= envelope)
    {
        holdCounter = holdTicks;
        envelope = e + (envelope - e) * attack;
    }
    else if (holdCounter > 0)
    {
        --holdCounter;
    }
    else
    {
        envelope = e + (envelope - e) * release;
    }

    if (depthInputs.changed ({ a, envelope }))
    {
        // Full amount and full envelope give -30 dB, a reverb gain of about 0.032 and a haze gain
        // of about 0.32.
        lawDepthDb = std::isnan (a) ? 0.0f : -30.0f * maths::pow (std::clamp (a, 0.0f, 1.0f), 1.5f) * envelope;
        lawVerbGain = maths::pow (10.0f, 0.05f * lawDepthDb);
        lawHazeGain = maths::pow (10.0f, 0.05f * lawDepthDb / 3.0f);
    }
    depthDb = lawDepthDb;

    // Each tick starts the gains exactly on the previous target.
    verbGain.now = verbGain.target;
    verbGain.retarget (lawVerbGain, samplesPerTick);
    hazeDuckGain.now = hazeDuckGain.target;
    hazeDuckGain.retarget (lawHazeGain, samplesPerTick);

    // Goes inactive only when the amount and both gains sit exactly at rest, so a release still
    // gliding keeps it running.
    if (a == 0.0f && amount.target == 0.0f && verbGain.now == 1.0f && verbGain.target == 1.0f
        && hazeDuckGain.now == 1.0f && hazeDuckGain.target == 1.0f)
        active = false;
}

void BreatheDucker::idle (int32_t samples) noexcept
{
    // A glide at rest on a positive gain stays exactly there.
    const auto resting = [] (const Glide& g) { return g.step == 0.0f && g.now > 0.0f; };
    if (! plainRendering && resting (verbGain) && resting (hazeDuckGain))
        return;
    for (int32_t i = 0; i < samples; ++i)
        nextGains();
}

void BreatheDucker::flush() noexcept
{
    flushTiny (envelope);
}
} // namespace vorla
