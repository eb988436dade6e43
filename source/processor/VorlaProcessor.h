#pragma once

#include "ParameterTable.h"
#include "StateLoader.h"
#include "engine/ReverbEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// The audio processor that hosts see: buses, the parameter tree, the
// prepare/release handshake with the audio thread, one parameter snapshot per
// block for the engine, and the saved state.
class VorlaProcessor : public juce::AudioProcessor,
                       public vorla::StateLoader
{
public:
    VorlaProcessor();
    ~VorlaProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool loadState (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // Type of the parameter tree and root tag of the saved state.
    static constexpr const char* stateType = "VORLA";

    juce::AudioProcessorValueTreeState parameters;
    vorla::ReverbEngine engine;

    // The editor's last width in pixels, 0 when never set. Written by the editor
    // and by setStateInformation, read without a lock: hence relaxed.
    std::atomic<int32_t> editorWidth { 0 };

private:
    friend struct VorlaProcessorTestAccess;

    vorla::ParameterSnapshot readParameters() const noexcept;
    // Takes the engine away from the audio thread: clears prepared, then waits
    // for a block that is inside the engine to leave it.
    void stopProcessing() noexcept;

    // Each parameter's value as the snapshot reads it, in layout order.
    std::array<std::atomic<float>*, vorla::parameterLayout.size()> rawParameters {};
    juce::AudioParameterBool* bypassParameter = nullptr;
    std::atomic<bool> prepared { false };
    std::atomic<bool> inProcess { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorlaProcessor)
};
