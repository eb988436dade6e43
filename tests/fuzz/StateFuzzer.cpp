// Arbitrary bytes as a saved state, through the processor and through the
// CLAP module's state entry: nothing breaks or hangs, every parameter keeps a
// finite value inside its range, and whatever loads saves back into a state
// that loads again with the same values.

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

    auto& session = vorla::fuzz::currentSession();
    auto& processor = session.processor;
    const bool loaded = processor.loadState (data, static_cast<int> (size));
    vorla::fuzz::checkParameterValues (processor, "setStateInformation");

    if (loaded)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        if (! session.reloaded.loadState (saved.getData(), static_cast<int> (saved.getSize())))
            vorla::fuzz::fail ("the state saved after a load is refused");

        const auto& first = processor.getParameters();
        const auto& second = session.reloaded.getParameters();
        for (int i = 0; i < first.size(); ++i)
            if (first[i]->getValue() != second[i]->getValue())
                vorla::fuzz::fail ("parameter " + juce::String (i) + " differs after a save and load");

        const auto width = processor.editorWidth.load();
        if (width > 0 && session.reloaded.editorWidth.load() != width)
            vorla::fuzz::fail ("the editor width differs after a save and load");
    }

    auto& plugin = clapInstance();
    plugin.loadState (std::vector<uint8_t> (data, data + size), 4096);
    checkClapValues (plugin);
    return 0;
}
