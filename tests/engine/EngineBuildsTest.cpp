// The engine's two builds of its sample path (engine/blocks/Builds.h): the
// AVX2 build and the plain x86-64 build give the same samples and meters, bit
// for bit, on random scenarios (every parameter moving, silent gaps, NaN and
// huge input samples, random block sizes, 44.1, 48 and 96 kHz).

#include "support/RenderScenarios.h"
#include "support/ScenarioRenderer.h"

#include <gtest/gtest.h>

namespace
{
TEST (EngineBuilds, Avx2AndPlainGiveTheSameSamples)
{
    if (vorla::machineBuild() != vorla::EngineBuild::avx2)
        GTEST_SKIP() << "this machine or compiler has no AVX2 build";

    for (uint32_t seed = 200; seed < 206; ++seed)
    {
        const auto scenario = scenarios::randomScenario (seed, 4.0);
        const auto avx2 = vorla::renderScenario (scenario, vorla::EngineBuild::avx2);
        const auto plain = vorla::renderScenario (scenario, vorla::EngineBuild::plain);
        EXPECT_EQ (scenarios::firstDifference (avx2.samples, plain.samples), -1) << scenario.name;
        EXPECT_EQ (scenarios::firstDifference (avx2.meters, plain.meters), -1) << scenario.name;
    }
}
} // namespace
