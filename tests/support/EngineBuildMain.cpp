// The main of the engine's test programs: GoogleTest's, with the option
// --engine-build=plain|avx2 that chooses the build of the sample path for the
// whole run (see EngineBuilds.h).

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
    constexpr const char* option = "--engine-build=";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strncmp (argv[i], option, std::strlen (option)) != 0)
            continue;
        const char* name = argv[i] + std::strlen (option);
        if (! vorla::testing::chooseBuild (name))
        {
            std::fprintf (stderr, "the %s build cannot run here\n", name);
            return 1;
        }
    }
    std::printf ("engine build: %s\n", vorla::testing::testedBuild() == vorla::EngineBuild::avx2 ? "avx2" : "plain");
    return RUN_ALL_TESTS();
}
