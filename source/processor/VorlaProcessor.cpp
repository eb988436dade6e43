#include "VorlaProcessor.h"

#include "editor/VorlaEditor.h"
#include "engine/blocks/ScopedFlushToZero.h"
#include "platform/ThreadPause.h"

#include <cmath>

namespace
{
int32_t roundedIndex (const std::atomic<float>& raw, int32_t last) noexcept
{
    return juce::jlimit (0, last, juce::roundToInt (raw.load()));
}
} // namespace

VorlaProcessor::VorlaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createLayout())
{
    for (size_t i = 0; i < vorla::parameterLayout.size(); ++i)
        rawParameters[i] = parameters.getRawParameterValue (vorla::parameterLayout[i]->id);

    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (vorla::params::bypass.id));
}

VorlaProcessor::~VorlaProcessor() = default;

const juce::String VorlaProcessor::getName() const
{
    return "vorla";
}

void VorlaProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    stopProcessing();

    // A host that reports no usable rate gets silence: every rate-derived step
    // of the engine would be infinite and its wander clocks would never advance.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        return;

    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    engine.setParameters (readParameters());
    prepared.exchange (true);
}

void VorlaProcessor::releaseResources()
{
    stopProcessing();
    engine.reset();
}

void VorlaProcessor::stopProcessing() noexcept
{
    // processBlock raises inProcess before it reads prepared, so once prepared is
    // down and inProcess has fallen, no block can be inside the engine.
    prepared.exchange (false);

    while (inProcess.load())
        vorla::platform::yieldThread();
}

void VorlaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const vorla::ScopedFlushToZero flushToZero;

    const auto numSamples = buffer.getNumSamples();
    // Bounded by the buffer too, so a caller that hands in fewer channels than
    // the bus reports is never written past.
    const auto numOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());

    if (numSamples == 0 || numOutputs < 2)
        return;

    inProcess.exchange (true);

    if (! prepared.load())
    {
        inProcess.exchange (false);
        buffer.clear();
        return;
    }

    if (getTotalNumInputChannels() == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    for (int channel = 2; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    engine.setParameters (readParameters());
    engine.process (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);

    inProcess.exchange (false);
}

vorla::ParameterSnapshot VorlaProcessor::readParameters() const noexcept
{
    vorla::ParameterSnapshot snapshot;

    for (size_t i = 0; i < vorla::parameterLayout.size(); ++i)
    {
        const auto& field = vorla::parameterLayout[i]->field;
        if (field.value != nullptr)
            snapshot.*field.value = rawParameters[i]->load();
        else if (field.index != nullptr)
            snapshot.*field.index = roundedIndex (*rawParameters[i], static_cast<int32_t> (vorla::parameterLayout[i]->range.max));
    }

    snapshot.bypass = bypassParameter->get(); // bypassed from a normalised value of 0.5 up
    return snapshot;
}

double VorlaProcessor::getTailLengthSeconds() const
{
    return 30.0;
}

bool VorlaProcessor::acceptsMidi() const
{
    return false;
}

bool VorlaProcessor::producesMidi() const
{
    return false;
}

void VorlaProcessor::reset()
{
    engine.reset();
}

juce::AudioProcessorParameter* VorlaProcessor::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* VorlaProcessor::createEditor()
{
    return new VorlaEditor (*this);
}

bool VorlaProcessor::hasEditor() const
{
    return true;
}

int VorlaProcessor::getNumPrograms()
{
    return 1;
}

int VorlaProcessor::getCurrentProgram()
{
    return 0;
}

void VorlaProcessor::setCurrentProgram (int) {}

// The VST3 wrapper publishes the one program in a program list, where a
// program needs a name.
const juce::String VorlaProcessor::getProgramName (int)
{
    return "Default";
}

void VorlaProcessor::changeProgramName (int, const juce::String&) {}

bool VorlaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();

    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
           && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VorlaProcessor();
}
