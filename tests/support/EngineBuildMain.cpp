// The main of the engine's test programs: GoogleTest's, with the option
// --engine-build=plain|avx2 that chooses the build of the sample path for the
// whole run (see EngineBuilds.h), and --expect-machine-build=plain|avx2,
// which fails the run unless the engine picks that build on this processor.

#include "EngineBuilds.h"
#include "EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace vorla::testing
{
namespace
{
    EngineBuild& chosen()
    {
        static EngineBuild build = machineBuild();
        return build;
    }
} // namespace

EngineBuild testedBuild()
{
    return chosen();
}

bool chooseBuild (const std::string& name)
{
    if (name == "plain")
        chosen() = EngineBuild::plain;
    else if (name == "avx2" && machineBuild() == EngineBuild::avx2)
        chosen() = EngineBuild::avx2;
    else
        return false;
    EngineTestAccess::buildNewEnginesFor (chosen());
    return true;
}
} // namespace vorla::testing

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const auto nameOf = [] (vorla::EngineBuild build) { return build == vorla::EngineBuild::avx2 ? "avx2" : "plain"; };
    const auto valueOf = [] (const char* argument, const char* option) -> const char* {
        return std::strncmp (argument, option, std::strlen (option)) == 0 ? argument + std::strlen (option) : nullptr;
    };
    for (int i = 1; i < argc; ++i)
    {
        if (const char* name = valueOf (argv[i], "--engine-build="); name != nullptr && ! vorla::testing::chooseBuild (name))
        {
            std::fprintf (stderr, "the %s build cannot run here\n", name);
            return 1;
        }
        if (const char* name = valueOf (argv[i], "--expect-machine-build="); name != nullptr && std::strcmp (name, nameOf (vorla::machineBuild())) != 0)
        {
            std::fprintf (stderr, "the engine picks the %s build here, not the %s build\n", nameOf (vorla::machineBuild()), name);
            return 1;
        }
    }
    std::printf ("engine build: %s\n", nameOf (vorla::testing::testedBuild()));
    return RUN_ALL_TESTS();
}
