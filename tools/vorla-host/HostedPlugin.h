#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vorla::host
{
struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Loads the first plug-in of a .vst3 bundle with stereo in and out. It is not
// prepared yet, so bus layouts can still be changed and checked.
bool loadPlugin (const juce::String& path, double sampleRate, int blockSize, LoadedPlugin& plugin, juce::String& error);

// Finds a parameter by its name, its VST3 id, or the text id from which a
// JUCE plug-in derives its VST3 id (so "lowcut" finds "verb low cut").
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& key);

// Applies "key=value". The value is read by the plug-in's own text parsing, as
// if typed into a host's value field ("30" for 30%, "2k", "dusk"); a whole
// number given to a choice or switch picks that index. With normalised, the
// value is the parameter's 0..1 position instead.
bool applySetting (juce::AudioPluginInstance& instance, const juce::String& assignment, bool normalised, juce::String& error);

// One line: index, VST3 id, name, current value and its text, default and its
// text, the texts at both ends of the range, and the number of steps.
juce::String describeParameter (const juce::AudioProcessorParameter& parameter);

bool saveState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error);
bool loadState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error);
// Hands the file's bytes to the plug-in's component as its state, the way a
// VST3 host restores a project, whatever they hold.
bool loadComponentState (juce::AudioPluginInstance& instance, const juce::File& file, juce::String& error);

// Parameter changes reach a VST3 processor with its next block: this sends
// them with one block of silence.
void deliverParameterChanges (juce::AudioPluginInstance& instance, int blockSize);

// Runs the buffer through the plug-in in place, block by block.
void render (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, int blockSize);
} // namespace vorla::host
