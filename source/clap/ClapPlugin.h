#pragma once

#include "ClapAbi.h"
#include "ClapEditorHost.h"
#include "ClapParams.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace vorla
{
// One plug-in instance: the clap::plugin that the host holds, around the
// processor made by createPluginFilter. It keeps the lifecycle the ABI
// prescribes and answers a call out of order with false (or ignores it),
// never with undefined behaviour.
class ClapPlugin
{
public:
    ClapPlugin (const clap::host& host, const clap::plugin_descriptor& descriptor);

    const clap::plugin* object() const { return &plugin; }

private:
    ~ClapPlugin();

    // clap::plugin
    bool init();
    void destroy();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    int32_t process (const clap::process& p);
    const void* extension (const char* id) const;
    void onMainThread();

    // Audio.
    void renderSlice (uint32_t start, uint32_t length);
    void flush (const clap::input_events* in, const clap::output_events* out);

    // Extensions.
    uint32_t portCount (bool isInput) const;
    bool portInfo (uint32_t index, bool isInput, clap::audio_port_info& info) const;
    uint32_t latencySamples() const;
    uint32_t tailSamples() const;
    bool saveState (const clap::ostream& stream);
    bool loadState (const clap::istream& stream);

    static ClapPlugin& self (const clap::plugin* p) { return *static_cast<ClapPlugin*> (p->plugin_data); }
    static const clap::plugin_params paramsExtension;
    static const clap::plugin_audio_ports audioPortsExtension;
    static const clap::plugin_state stateExtension;
    static const clap::plugin_latency latencyExtension;
    static const clap::plugin_tail tailExtension;
    static const clap::plugin_gui guiExtension;
    static const clap::plugin_timer_support timerExtension;
    static const clap::plugin_posix_fd_support fdExtension;

    clap::plugin plugin {};
    const clap::host& host;

    // Framework objects, in construction order; destroyed in reverse.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapParams> params;
    std::unique_ptr<ClapEditorHost> editor;

    bool initialised = false;
    std::atomic<bool> active { false }, processing { false };
    double sampleRate = 0.0;
    uint32_t maxFrames = 0;
    int processorChannels = 0;

    // Audio-thread working set, sized in activate.
    static constexpr int maxChannels = 8;
    juce::AudioBuffer<float> scratch;
    juce::AudioBuffer<float> slice;
    juce::MidiBuffer midi;
    float* channels[maxChannels] {};
};
} // namespace vorla
