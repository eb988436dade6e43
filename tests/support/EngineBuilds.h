#pragma once

#include "engine/blocks/Builds.h"

#include <string>

// The build of the engine's sample path (engine/blocks/Builds.h) that a test
// program runs: the machine's best, or the one named by its option
// --engine-build=plain|avx2, which EngineBuildMain.cpp reads. Engines and
// module tests alike use it.
namespace vorla::testing
{
EngineBuild testedBuild();
// Chooses the build; false when this binary or machine cannot run it.
bool chooseBuild (const std::string& name);

// Calls run with the tested build's tag (PlainBuild or Avx2Build).
template <typename Run>
void inTestedBuild (Run&& run)
{
    inBuild (testedBuild(), run);
}
} // namespace vorla::testing
