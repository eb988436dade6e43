// The engine against its variants, on random scenarios (every parameter moving,
// silent gaps, NaN and huge input samples, random block sizes, 44.1, 48 and
// 96 kHz): each variant must give the same samples and meters, bit for bit.

#include "support/RenderScenarios.h"
#include "support/ScenarioRenderer.h"

#include <gtest/gtest.h>

// The same renderer built with the engine's variants (see CMakeLists.txt),
// each running the machine's best build of its sample path.
namespace vorla_scalar
{
enum class EngineBuild;
EngineBuild machineBuild() noexcept;
scenarios::Rendering renderScenario (const scenarios::Scenario& scenario, EngineBuild build);
scenarios::Rendering render (const scenarios::Scenario& scenario) { return renderScenario (scenario, machineBuild()); }
} // namespace vorla_scalar
namespace vorla_plain
{
enum class EngineBuild;
EngineBuild machineBuild() noexcept;
scenarios::Rendering renderScenario (const scenarios::Scenario& scenario, EngineBuild build);
scenarios::Rendering render (const scenarios::Scenario& scenario) { return renderScenario (scenario, machineBuild()); }
} // namespace vorla_plain

namespace
{
using Renderer = scenarios::Rendering (*) (const scenarios::Scenario&);

void expectSameRenderings (Renderer variant, uint32_t firstSeed, int count, double seconds)
{
    for (uint32_t seed = firstSeed; seed < firstSeed + static_cast<uint32_t> (count); ++seed)
    {
        const auto scenario = scenarios::randomScenario (seed, seconds);
        const auto expected = vorla::renderScenario (scenario);
        const auto actual = variant (scenario);
        EXPECT_EQ (scenarios::firstDifference (expected.samples, actual.samples), -1) << scenario.name;
        EXPECT_EQ (scenarios::firstDifference (expected.meters, actual.meters), -1) << scenario.name;
    }
}

// Without its shortcuts (idle stretches, the choir written ahead, law caches,
// batched steps and writes, modules run over runs of samples) the engine goes
// sample by sample; every shortcut keeps the samples.
TEST (EngineVariants, PlainRenderingGivesTheSameSamples)
{
    expectSameRenderings (vorla_plain::render, 0, 16, 8.0);
}

// The lane type's scalar form computes what SSE computes, lane for lane.
TEST (EngineVariants, ScalarLanesGiveTheSameSamples)
{
    expectSameRenderings (vorla_scalar::render, 100, 12, 4.0);
}
} // namespace
