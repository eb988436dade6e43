/*
 * Gives tests direct access to the feedback delay network's protected state and design helpers
 * through using-declarations, so they can set and inspect them. It adds a one-sample process that
 * follows the engine's non-idle order: the network's reads for the sample come first, then its
 * write. The wrapper adds no state of its own.
 */
#pragma once

#include "engine/modules/FeedbackDelayNetwork.h"
#include "support/EngineBuilds.h"

namespace vorla
{
// The network's state, opened for the tests, and one sample at a time as the
// engine runs it outside idle.
struct OpenNetwork : FeedbackDelayNetwork
{
    using FeedbackDelayNetwork::applyPendingSize;
    using FeedbackDelayNetwork::baseDepth;
    using FeedbackDelayNetwork::controlInterval;
    using FeedbackDelayNetwork::dampCoefficientTarget;
    using FeedbackDelayNetwork::dampState;
    using FeedbackDelayNetwork::delays;
    using FeedbackDelayNetwork::depthScale;
    using FeedbackDelayNetwork::designDamping;
    using FeedbackDelayNetwork::designOutputGains;
    using FeedbackDelayNetwork::idleTick;
    using FeedbackDelayNetwork::lengths;
    using FeedbackDelayNetwork::lfos;
    using FeedbackDelayNetwork::lines;
    using FeedbackDelayNetwork::log2DecayApplied;
    using FeedbackDelayNetwork::log2DecayHeld;
    using FeedbackDelayNetwork::log2DecayTarget;
    using FeedbackDelayNetwork::log2RatioTarget;
    using FeedbackDelayNetwork::loopGain;
    using FeedbackDelayNetwork::loopGainTarget;
    using FeedbackDelayNetwork::maxLength;
    using FeedbackDelayNetwork::maxModulationSamples;
    using FeedbackDelayNetwork::meanLoopSeconds;
    using FeedbackDelayNetwork::modulation;
    using FeedbackDelayNetwork::modulationCentsTarget;
    using FeedbackDelayNetwork::modulationStep;
    using FeedbackDelayNetwork::modulationTarget;
    using FeedbackDelayNetwork::outputFade;
    using FeedbackDelayNetwork::outputGainTarget;
    using FeedbackDelayNetwork::outputLog2Decay;
    using FeedbackDelayNetwork::poleLimit;
    using FeedbackDelayNetwork::previousDelays;
    using FeedbackDelayNetwork::rateDiffers;
    using FeedbackDelayNetwork::sampleRate;
    using FeedbackDelayNetwork::settleModulation;
    using FeedbackDelayNetwork::sizeFade;
    using FeedbackDelayNetwork::sizeFadeStep;
    using FeedbackDelayNetwork::sizeMs;
    using FeedbackDelayNetwork::sizeTargetMs;
    using FeedbackDelayNetwork::toneState;
    using FeedbackDelayNetwork::toneTarget;

    // Forwards to the base controlTick with its flag fixed at false, so tests can step the control
    // rate without passing it.
    void controlTick() noexcept { FeedbackDelayNetwork::controlTick (false); }

    // One sample: its reads, then its write.
    void process (const float (&in)[8], float* feedbackLeft, float* feedbackRight, float* outLeft, float* outRight) noexcept
    {
        // The read call takes its early-tap input by pointer, so one zero value stands in as the
        // early tap for the single sample.
        const float noEarlyTap = 0.0f;
        float tapLeft, tapRight;
        // inTestedBuild calls the lambda with a build tag, and decltype of that tag picks which
        // template instance of read is run. The first argument of 1 is the run length, matching
        // the single sample.
        testing::inTestedBuild ([&] (auto build) {
            read<decltype (build)> (1, &noEarlyTap, feedbackLeft, feedbackRight, outLeft, outRight, &tapLeft, &tapRight);
        });
        // Only column 0 of each line's row is filled, because write is given a run length of 1 and
        // reads no further.
        float rows[numLines][maxRun];
        for (int i = 0; i < numLines; ++i)
            rows[i][0] = in[i];
        // Writing after the reads keeps this sample's input out of what the lines were read for
        // this step.
        write (rows, 1);
    }
};
} // namespace vorla
