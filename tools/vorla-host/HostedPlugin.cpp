/*
 * Hosts a VST3 plug-in through JUCE's format manager and gives it stereo main buses. Parameters
 * are then found, set, described and saved through these functions. A parameter can be named by
 * its display name, its VST3 id, or the id that JUCE's wrapper derives from a text id. The
 * plug-in's state goes to and from files, either in JUCE's own form or as a raw component state
 * wrapped the way the framework's VST3 host expects. Audio is processed in place, block by block,
 * and deliverParameterChanges processes one silent block so that values set through setValue reach
 * the plug-in.
 */
#include "HostedPlugin.h"

namespace vorla::host
{
namespace
{
juce::String vst3Id (const juce::AudioProcessorParameter& parameter)
{
    // Parameters of a hosted plug-in report their VST3 id as a string; any other parameter falls
    // back to its index.
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter))
        return hosted->getParameterID();

    return juce::String (parameter.getParameterIndex());
}

// The VST3 id that JUCE's wrapper gives a parameter with this text id.
juce::String juceDerivedId (const juce::String& key)
{
    // The mask clears the top bit of the 32-bit hash, so the id prints as a non-negative decimal
    // number.
    return juce::String (static_cast<juce::uint32> (key.hashCode()) & 0x7fffffffu);
}
} // namespace

bool loadPlugin (const juce::String& path, double sampleRate, int blockSize, LoadedPlugin& plugin, juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> types;
    // Format 0 is the VST3 format added above; when a bundle holds several types, only the first
    // is loaded.
    formats.getFormat (0)->findAllTypesForFile (types, path);

    if (types.isEmpty())
    {
        error = "no VST3 plug-in found in " + path;
        return false;
    }

    plugin.description = *types[0];
    // On failure createPluginInstance returns null and fills error itself.
    plugin.instance = formats.createPluginInstance (plugin.description, sampleRate, blockSize, error);

    if (plugin.instance == nullptr)
        return false;

    auto layout = plugin.instance->getBusesLayout();

    // Only the first bus in each direction is set to stereo; any other buses keep their layouts.
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    if (! plugin.instance->setBusesLayout (layout))
    {
        error = "the plug-in refuses stereo in and out";
        return false;
    }

    return true;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& key)
{
    const auto derived = juceDerivedId (key);

    for (auto* parameter : instance.getParameters())
    {
        const auto id = vst3Id (*parameter);

        // The first parameter that matches by name, by id or by derived id wins, in the order
        // getParameters lists them.
        if (parameter->getName (1024) == key || id == key || id == derived)
            return parameter;
    }

    return nullptr;
}

bool applySetting (juce::AudioPluginInstance& instance, const juce::String& assignment, bool normalised, juce::String& error)
{
    const auto key = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* parameter = findParameter (instance, key);

    // Without "=", no value exists, so the assignment is refused even when the key names a
    // parameter.
    if (! assignment.contains ("=") || parameter == nullptr)
    {
        error = "no parameter for \"" + assignment + "\"";
        return false;
    }

    float value = 0.0f;
    const auto steps = parameter->getNumSteps();

    // A normalised value is used as written. A discrete parameter given an integer takes it as a
    // step index, so with 5 steps "3" becomes 3/4 = 0.75. Any other text is parsed by the
    // parameter as display text.
    if (normalised)
        value = text.getFloatValue();
    else if (parameter->isDiscrete() && steps > 1 && text.containsOnly ("0123456789"))
        value = static_cast<float> (text.getIntValue()) / static_cast<float> (steps - 1);
    else
        value = parameter->getValueForText (text);

    // Clamped to the normalised range, so a normalised "1.5" sets 1.0.
    parameter->setValue (juce::jlimit (0.0f, 1.0f, value));
    return true;
}

juce::String describeParameter (const juce::AudioProcessorParameter& parameter)
{
    // Each normalised value is shown as the parameter's display text, in quotes.
    const auto quoted = [&parameter] (float value) { return "\"" + parameter.getText (value, 1024) + "\""; };
    const auto value = parameter.getValue();
    const auto defaultValue = parameter.getDefaultValue();

    // The range is printed as the display texts at normalised 0 and 1.
    return juce::String (parameter.getParameterIndex()).paddedLeft (' ', 2)
         + " id=" + vst3Id (parameter)
         + " name=\"" + parameter.getName (1024) + "\""
         + " value=" + juce::String (value, 6) + " text=" + quoted (value)
         + " default=" + juce::String (defaultValue, 6) + " defaultText=" + quoted (defaultValue)
         + " range=" + quoted (0.0f) + ".." + quoted (1.0f)
         + " steps=" + juce::String (parameter.getNumSteps());
}

bool saveState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);

    // An empty state is reported as a failure, the same as a failed write.
    if (state.isEmpty() || ! file.replaceWithData (state.getData(), state.getSize()))
    {
        error = "could not write the state to " + file.getFullPathName();
        return false;
    }

    return true;
}

bool loadState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock state;

    // An empty file counts as unreadable.
    if (! file.loadFileAsData (state) || state.isEmpty())
    {
        error = "could not read a state from " + file.getFullPathName();
        return false;
    }

    instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    return true;
}

bool loadComponentState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock state;

    if (! file.loadFileAsData (state))
    {
        error = "could not read " + file.getFullPathName();
        return false;
    }

    // The framework's VST3 host takes a component's state inside its own form.
    juce::XmlElement hostState ("VST3PluginState");
    // The raw component bytes go into the IComponent element as base64, and copyXmlToBinary then
    // puts the XML into the binary form that setStateInformation reads.
    hostState.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (hostState, wrapped);
    instance.setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));
    return true;
}

void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;
    const auto numChannels = buffer.getNumChannels();

    // The last block takes what remains; 1000 samples in blocks of 256 give 256, 256, 256 and 232.
    for (int position = 0; position < buffer.getNumSamples(); position += blockSize)
    {
        const auto length = juce::jmin (blockSize, buffer.getNumSamples() - position);
        // This buffer refers to the outer buffer's channel memory at the offset, so the plug-in
        // writes its output straight into the caller's buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, position, length);
        instance.processBlock (block, midi);
    }
}

void deliverParameterChanges (juce::AudioPluginInstance& instance, int blockSize)
{
    // The silent buffer has at least two channels and enough for every input and output channel,
    // and holds one block, so render calls processBlock exactly once.
    juce::AudioBuffer<float> silence (juce::jmax (2, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
    silence.clear();
    render (instance, silence, blockSize);
}
} // namespace vorla::host
