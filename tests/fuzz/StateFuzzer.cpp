// Arbitrary bytes as a saved state, through the processor and through the
// CLAP module's state entry: nothing breaks or hangs, and every parameter
// keeps a finite value inside its range.

#include "ClapHost.h"
#include "FuzzProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" const clap::plugin_entry clap_entry;

namespace
{
// One CLAP instance for the whole run, made through the entry linked into
// this program and never destroyed (libFuzzer ends the run with exit()).
claphost::Plugin& clapInstance()
{
    static auto* instance = [] {
        auto* module = new claphost::Module (clap_entry, "vorla.clap (linked in)");
        auto* plugin = new claphost::Plugin (*module, "com.quorbel.vorla");

        if (! plugin->init())
            vorla::fuzz::fail ("the CLAP instance does not initialise");

        return plugin;
    }();
    return *instance;
}

void checkClapValues (claphost::Plugin& plugin)
{
    for (const auto& info : plugin.paramInfos())
    {
        const auto value = plugin.value (info.id);

        if (! value.has_value() || ! (std::isfinite (*value) && *value >= info.min_value && *value <= info.max_value))
            vorla::fuzz::fail (juce::String ("CLAP value of ") + info.name + " after state.load");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return 0;

    auto& processor = vorla::fuzz::processor();
    processor.setStateInformation (data, static_cast<int> (size));
    vorla::fuzz::checkParameterValues (processor, "setStateInformation");

    // What loads must save and load again the same way.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    if (! processor.loadState (saved.getData(), static_cast<int> (saved.getSize())))
        vorla::fuzz::fail ("a saved state is refused");
    vorla::fuzz::checkParameterValues (processor, "a save and load");

    auto& plugin = clapInstance();
    plugin.loadState (std::vector<uint8_t> (data, data + size), 4096);
    checkClapValues (plugin);
    return 0;
}
