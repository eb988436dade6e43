#pragma once

#include "engine/ReverbEngine.h"

#include <vector>

namespace vorla
{
// The engine's private parts, for the tests only: what a test sets up or looks
// at behind the engine's small surface.
struct EngineTestAccess
{
    // The build of the sample path that engines made from now on run; see
    // EngineBuilds.h.
    static void buildNewEnginesFor (EngineBuild build) { ReverbEngine::buildForNewEngines() = build; }
    static void useBuild (ReverbEngine& e, EngineBuild build) { e.build = build; }
    static int32_t samplesUntilTick (const ReverbEngine& e) { return e.clock.samplesUntilTick(); }
    static int32_t idleThreshold (const ReverbEngine& e) { return e.idleGate.silenceNeeded(); }
    static bool snapsNext (const ReverbEngine& e) { return e.snap; }
    static std::vector<float>& wetLeft (ReverbEngine& e) { return e.wetLeft; }
    static InputAnalyser& analyser (ReverbEngine& e) { return e.analyser; }
    static WetChain& chain (ReverbEngine& e) { return e.chain; }
    static WetMix& wetMix (ReverbEngine& e) { return e.wetMix; }
    static OutputStage& output (ReverbEngine& e) { return e.output; }
    // Stands in for the audio thread's writes.
    static EngineMeters& meters (ReverbEngine& e) { return e.meterPublisher.meters; }

    static LinearRamp& dryGain (OutputStage& o) { return o.dryGain; }
    static LinearRamp& wetGain (OutputStage& o) { return o.wetGain; }
    static LinearRamp& tiltLow (OutputStage& o) { return o.tiltLow; }
    static LinearRamp& tiltHigh (OutputStage& o) { return o.tiltHigh; }
    static LinearRamp& bypass (OutputStage& o) { return o.bypass; }
    static OutputLimiters& limiters (OutputStage& o) { return o.limiters; }

    static LinearRamp& hazeBlend (WetMix& m) { return m.hazeBlend; }
    static LinearRamp& verbBlend (WetMix& m) { return m.verbBlend; }
    static LinearRamp& hazeGain (WetMix& m) { return m.hazeGain; }
    static LinearRamp& width (WetMix& m) { return m.width; }

    static SmoothstepRamp& earlyAmount (WetChain& c) { return c.earlyAmount; }
    static FeedbackDelayNetwork& tank (WetChain& c) { return c.tank; }
    static float* dampState (FeedbackDelayNetwork& t) { return t.dampState; }
    static DelayLine& line (FeedbackDelayNetwork& t, int i) { return t.lines[i]; }
};
} // namespace vorla
