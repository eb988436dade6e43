// Renders a scenario through the engine this file is built with.

#include "ScenarioRenderer.h"

#include "engine/ReverbEngine.h"

#include <algorithm>
#include <memory>

namespace vorla
{
namespace
{
    ParameterSnapshot snapshotOf (const scenarios::Values& v)
    {
        ParameterSnapshot s;
        s.haze = v[0];
        s.rate = v[1];
        s.width = v[2];
        s.bloom = v[3];
        s.decay = v[4];
        s.shine = v[5];
        s.interval = static_cast<int32_t> (v[6]);
        s.tint = v[7];
        s.feed = v[8];
        s.mix = v[9];
        s.blend = v[10];
        s.space = v[11];
        s.choir = v[12];
        s.breathe = v[13];
        s.burn = v[14];
        s.lowcut = v[15];
        s.highcut = v[16];
        s.hazelowcut = v[17];
        s.hazehighcut = v[18];
        s.mode = static_cast<int32_t> (v[19]);
        s.bypass = v[20] >= 0.5f;
        return s;
    }
} // namespace

scenarios::Rendering renderScenario (const scenarios::Scenario& scenario)
{
    scenarios::Rendering out;
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepare (scenario.sampleRate, scenario.maxBlockSize);
    engine->setParameters (snapshotOf (scenarios::defaultValues()));

    std::vector<float> left, right;
    size_t position = 0;
    for (const auto& step : scenario.steps)
    {
        switch (step.kind)
        {
            case scenarios::Step::Kind::reset:
                engine->reset();
                break;
            case scenarios::Step::Kind::prepare:
                engine->prepare (step.sampleRate, step.maxBlockSize);
                engine->setParameters (snapshotOf (scenarios::defaultValues()));
                break;
            case scenarios::Step::Kind::process:
            {
                const auto n = static_cast<size_t> (step.length);
                left.assign (scenario.left.begin() + static_cast<std::ptrdiff_t> (position),
                             scenario.left.begin() + static_cast<std::ptrdiff_t> (position + n));
                right.assign (scenario.right.begin() + static_cast<std::ptrdiff_t> (position),
                              scenario.right.begin() + static_cast<std::ptrdiff_t> (position + n));
                position += n;
                engine->setParameters (snapshotOf (step.values));
                engine->process (left.data(), right.data(), step.length);
                for (size_t i = 0; i < n; ++i)
                {
                    out.samples.push_back (left[i]);
                    out.samples.push_back (right[i]);
                }
                const auto& m = engine->meters();
                for (const auto* meter : { &m.swell, &m.inputPeak, &m.wetPeak, &m.burnActivity, &m.breatheDepth })
                    out.meters.push_back (meter->load (std::memory_order_relaxed));
                break;
            }
        }
    }
    return out;
}
} // namespace vorla
