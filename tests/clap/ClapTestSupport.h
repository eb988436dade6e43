#pragma once

// Shared by the CLAP module tests: where the built modules are, the test
// host's module, and small helpers.

#include "ClapHost.h"
#include "common/ParameterDefaults.h"
#include "support/HostileStates.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace claptest
{
inline claphost::Module& vorlaModule()
{
    static claphost::Module module (VORLA_CLAP_MODULE);
    return module;
}

inline constexpr const char* pluginId = "com.quorbel.vorla";
inline constexpr double sampleRate = 48000.0;
inline constexpr uint32_t maxFrames = 512;

// The parameter id scheme, written independently of the module: 32-bit
// FNV-1a of the parameter id string.
inline clap::id fnv1a (const char* text)
{
    uint32_t hash = 2166136261u;

    for (; *text != 0; ++text)
        hash = (hash ^ (uint8_t) *text) * 16777619u;

    return hash;
}

inline clap::id idOf (const char* parameterId) { return fnv1a (parameterId); }

using vorla::test::stateFrame;

// An initialised instance whose host saw no ABI rule broken by the end.
struct Instance
{
    explicit Instance (claphost::HostOptions options = {})
        : plugin (vorlaModule(), pluginId, options)
    {
        EXPECT_TRUE (plugin.init());
    }

    ~Instance()
    {
        std::lock_guard<std::mutex> guard (plugin.record.lock);

        for (auto& v : plugin.record.violations)
            ADD_FAILURE() << "host rule broken: " << v;
    }

    void activateAndStart (uint32_t frames = maxFrames, double rate = sampleRate)
    {
        ASSERT_TRUE (plugin.activate (rate, 1, frames));
        ASSERT_TRUE (plugin.startProcessing());
    }

    double value (const char* parameterId) const { return plugin.value (idOf (parameterId)).value_or (-12345.0); }

    claphost::Plugin plugin;
};
} // namespace claptest
