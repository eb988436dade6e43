/*
 * Command-line host that loads a VST3 plug-in and either reports on it, renders audio through it
 * into a 32-bit stereo WAV file, or saves and restores its state. main parses every argument into
 * one Options value, and the first positional word then picks runInfo, runRender or runState. Each
 * of these loads its own plug-in instance and calls prepareToPlay only after loading, since bus
 * layouts are probed before preparation. On success each one ends with releaseResources. Settings
 * go through applySettings: typed values first, normalised ones after, so when both name one
 * parameter the normalised value is set last.
 */
#include "FactoryInfo.h"
#include "HostedPlugin.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
using namespace vorla::host;

// Printed to stdout with exit code 0 for --help or -h, to stdout with exit code 1 when there are
// no arguments, and to stderr for an unknown command.
const char* const usage = R"(usage:
  vorla-host info PLUGIN.vst3
  vorla-host render PLUGIN.vst3 OUT.wav [options]
  vorla-host state save PLUGIN.vst3 FILE [--set ID=VALUE]... [--norm ID=X]...
  vorla-host state load PLUGIN.vst3 FILE
  vorla-host state load-component PLUGIN.vst3 FILE   FILE holds the plug-in's own state

options:
  --in FILE.wav                input audio; its sample rate is used
  --signal noise|sine|impulse  generated input when there is no --in (default noise)
  --seconds S                  length of the generated input (default 2)
  --tail S                     silence appended to the input (default 0)
  --rate HZ                    sample rate for a generated input (default 48000)
  --block N                    block size (default 512)
  --state FILE                 load this saved state before rendering
  --set ID=VALUE               a value as typed into a host: "30" (30%), "2k", "dusk";
                               a whole number picks the index of a choice or switch
  --norm ID=X                  a normalised value 0..1
ID is a parameter's name, its VST3 id, or the text id of a JUCE plug-in.

info and state print every parameter: index, VST3 id, name, value and text,
default and its text, the texts at both ends, steps.
)";

void print (const juce::String& line)
{
    std::cout << line.toStdString() << std::endl;
}

// Returns 1 so that callers can use return fail (...) directly as the process exit code.
int fail (const juce::String& message)
{
    std::cerr << "vorla-host: " << message.toStdString() << std::endl;
    return 1;
}

// Filled by parseOptions from all arguments at once, and fields that are not given keep these
// defaults. Repeated --set and --norm values accumulate in order, while a repeated single-valued
// option keeps its last value.
struct Options
{
    juce::StringArray positional;
    juce::StringArray settings;
    juce::StringArray normalisedSettings;
    juce::String inputFile, stateFile, signal { "noise" };
    double seconds = 2.0, tail = 0.0, sampleRate = 48000.0;
    int blockSize = 512;
};

// Every argument starting with -- takes the next argument as its value, even one that itself
// starts with --, so "--set --block" stores "--block" as a setting. Anything else is positional
// wherever it appears, so options may come before or after the command words. Numbers use JUCE's
// lenient conversion, so "abc" for --block gives 0, which the range check then rejects.
bool parseOptions (const juce::StringArray& args, Options& options, juce::String& error)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (! arg.startsWith ("--"))
        {
            options.positional.add (arg);
            continue;
        }

        // An option given as the last argument has nothing left to consume as its value.
        if (i + 1 >= args.size())
        {
            error = arg + " needs a value";
            return false;
        }

        const auto value = args[++i];

        if (arg == "--set")             options.settings.add (value);
        else if (arg == "--norm")       options.normalisedSettings.add (value);
        else if (arg == "--in")         options.inputFile = value;
        else if (arg == "--state")      options.stateFile = value;
        else if (arg == "--signal")     options.signal = value;
        else if (arg == "--seconds")    options.seconds = value.getDoubleValue();
        else if (arg == "--tail")       options.tail = value.getDoubleValue();
        else if (arg == "--rate")       options.sampleRate = value.getDoubleValue();
        else if (arg == "--block")      options.blockSize = value.getIntValue();
        else
        {
            error = "unknown option " + arg;
            return false;
        }
    }

    // Zero seconds or zero tail is accepted, giving an empty generated input or no added silence;
    // rate and block must be above zero because they turn seconds into samples and samples into
    // blocks.
    if (options.sampleRate <= 0.0 || options.blockSize <= 0 || options.seconds < 0.0 || options.tail < 0.0)
    {
        error = "rate, block, seconds and tail must be positive";
        return false;
    }

    return true;
}

// Stops at the first setting that fails, leaving earlier ones applied; error then holds
// applySetting's message.
bool applySettings (juce::AudioPluginInstance& instance, const Options& options, juce::String& error)
{
    for (const auto& setting : options.settings)
        if (! applySetting (instance, setting, false, error))
            return false;

    for (const auto& setting : options.normalisedSettings)
        if (! applySetting (instance, setting, true, error))
            return false;

    return true;
}

// Prints a count line, then one "param" line per parameter in the instance's own order, in
// describeParameter's format.
void printParameters (juce::AudioPluginInstance& instance)
{
    const auto& parameters = instance.getParameters();
    print ("parameters: " + juce::String (parameters.size()));

    for (auto* parameter : parameters)
        print ("param " + describeParameter (*parameter));
}

// Reads vendor and class data for the path through readFactoryInfo before the plug-in is loaded,
// so these lines appear even when loading fails afterwards. A read failure becomes an output line
// rather than ending the command.
void printFactory (const juce::String& path)
{
    FactoryInfo factory;
    std::string error;

    if (! readFactoryInfo (path.toStdString(), factory, error))
    {
        print ("factory: unreadable (" + juce::String (error) + ")");
        return;
    }

    print ("factory vendor: \"" + juce::String (factory.vendor) + "\" url: \"" + juce::String (factory.url)
           + "\" email: \"" + juce::String (factory.email) + "\"");

    for (const auto& c : factory.classes)
        print ("class: name=\"" + juce::String (c.name) + "\" category=\"" + juce::String (c.category)
               + "\" subcategories=\"" + juce::String (c.subCategories) + "\" vendor=\"" + juce::String (c.vendor)
               + "\" version=\"" + juce::String (c.version) + "\" sdk=\"" + juce::String (c.sdkVersion) + "\"");
}

// Tries six input/output pairs by replacing only bus 0 of each direction in a copy of the current
// layout, leaving any other buses as they are. Only the copy is checked, so the layout in use
// stays as loaded. A plug-in with no input bus or no output bus prints no layout lines at all.
void printLayouts (juce::AudioPluginInstance& instance)
{
    using Set = juce::AudioChannelSet;
    const std::pair<Set, Set> layouts[] { { Set::stereo(), Set::stereo() },
                                          { Set::mono(), Set::stereo() },
                                          { Set::stereo(), Set::mono() },
                                          { Set::mono(), Set::mono() },
                                          { Set::disabled(), Set::stereo() },
                                          { Set::create5point1(), Set::create5point1() } };

    for (const auto& [input, output] : layouts)
    {
        // A fresh copy for each pair, so one candidate's change cannot carry into the next.
        auto layout = instance.getBusesLayout();

        if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
            return;

        layout.inputBuses.getReference (0) = input;
        layout.outputBuses.getReference (0) = output;
        const auto describe = [] (const Set& set) { return set.isDisabled() ? juce::String ("disabled") : set.getDescription(); };
        print ("layout " + describe (input) + " -> " + describe (output) + ": "
               + (instance.checkBusesLayoutSupported (layout) ? "supported" : "refused"));
    }
}

// Lists all input buses and then all output buses, each with its name and current layout, and
// marks buses that start disabled.
void printBuses (juce::AudioPluginInstance& instance)
{
    for (const auto isInput : { true, false })
    {
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            const auto* bus = instance.getBus (isInput, i);
            print (juce::String (isInput ? "input" : "output") + " bus " + juce::String (i) + ": \"" + bus->getName()
                   + "\" " + bus->getCurrentLayout().getDescription() + (bus->isEnabledByDefault() ? "" : " (off by default)"));
        }
    }
}

// Expects exactly "info PLUGIN". Buses and layouts are printed before prepareToPlay, while the
// layout may still change. Latency and tail are read after preparation with --rate and --block
// (48000 and 512 unless given), since a plug-in may set them when it is prepared.
int runInfo (const Options& options)
{
    if (options.positional.size() != 2)
        return fail ("info needs a plug-in path");

    const auto path = options.positional[1];
    printFactory (path);

    LoadedPlugin plugin;
    juce::String error;

    if (! loadPlugin (path, options.sampleRate, options.blockSize, plugin, error))
        return fail (error);

    auto& instance = *plugin.instance;
    const auto& d = plugin.description;
    print ("name: " + d.name);
    print ("manufacturer: " + d.manufacturerName);
    print ("version: " + d.version);
    print ("format: " + d.pluginFormatName);
    print ("category: " + d.category);
    print ("instrument: " + juce::String (d.isInstrument ? "yes" : "no"));
    printBuses (instance);
    printLayouts (instance);

    instance.prepareToPlay (options.sampleRate, options.blockSize);
    print ("latency: " + juce::String (instance.getLatencySamples()) + " samples");
    print ("tail: " + juce::String (instance.getTailLengthSeconds(), 3) + " s");
    print ("midi in: " + juce::String (instance.acceptsMidi() ? "yes" : "no") + ", midi out: " + juce::String (instance.producesMidi() ? "yes" : "no"));

    if (auto* bypass = instance.getBypassParameter())
        print ("bypass: " + describeParameter (*bypass));
    else
        print ("bypass: none");

    printParameters (instance);
    instance.releaseResources();
    return 0;
}

// Produces a two-channel buffer: either a generated signal of --seconds at sampleRate, or a file
// resolved against the current directory whose own rate replaces sampleRate. Either way, --tail
// seconds of zeros follow. tailSamples is a lambda so that it uses sampleRate after the file has
// set it; for example, --tail 0.5 on a 44100 Hz file gives 22050 zeros, not 24000.
bool readInput (const Options& options, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    const auto tailSamples = [&] { return juce::roundToInt (options.tail * sampleRate); };

    if (options.inputFile.isEmpty())
    {
        Signal signal;

        if (! parseSignal (options.signal, signal))
        {
            error = "unknown signal " + options.signal;
            return false;
        }

        const auto length = juce::roundToInt (options.seconds * sampleRate);
        audio = makeSignal (signal, sampleRate, length);
        // Keeps the generated samples and zeroes the extension; for example, 2 s at 48000 Hz with
        // --tail 1 gives 96000 signal samples followed by 48000 zeros.
        audio.setSize (2, length + tailSamples(), true, true);
        return true;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (options.inputFile)));

    // Files longer than half the int range are refused, which keeps the length and the added tail
    // samples within int arithmetic.
    if (reader == nullptr || reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
    {
        error = "cannot read " + options.inputFile;
        return false;
    }

    sampleRate = reader->sampleRate;
    const auto length = static_cast<int> (reader->lengthInSamples);
    // Resized without keeping contents, then cleared so that the tail past the file's length is
    // silent.
    audio.setSize (2, length + tailSamples());
    audio.clear();
    // A mono file feeds both channels.
    reader->read (&audio, 0, length, 0, true, true);
    return true;
}

// Creates the parent directory and deletes any existing file first, because JUCE's
// FileOutputStream writes at the end of an existing file instead of truncating it.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write a WAV file";
        return false;
    }

    // Released only once the writer exists; if createWriterFor failed, the unique_ptr still owns
    // the stream and frees it on return.
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// The input is read first because a file decides the sample rate that the plug-in is loaded and
// prepared with. The state file is loaded after preparation, and --set and --norm are applied on
// top of it so they override saved values. render works in place, so audio holds the processed
// output, including the appended tail, when it is written.
int runRender (const Options& options)
{
    if (options.positional.size() != 3)
        return fail ("render needs a plug-in path and an output file");

    auto sampleRate = options.sampleRate;
    juce::AudioBuffer<float> audio;
    juce::String error;

    if (! readInput (options, audio, sampleRate, error))
        return fail (error);

    LoadedPlugin plugin;

    if (! loadPlugin (options.positional[1], sampleRate, options.blockSize, plugin, error))
        return fail (error);

    auto& instance = *plugin.instance;
    instance.prepareToPlay (sampleRate, options.blockSize);

    if (options.stateFile.isNotEmpty()
        && ! loadState (instance, juce::File::getCurrentWorkingDirectory().getChildFile (options.stateFile), error))
        return fail (error);

    if (! applySettings (instance, options, error))
        return fail (error);

    render (instance, audio, options.blockSize);
    instance.releaseResources();

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (options.positional[2]);

    if (! writeWav (output, audio, sampleRate, error))
        return fail (error);

    // The peak is the largest absolute sample over both channels, printed with four decimals.
    print ("wrote " + output.getFullPathName() + ": 2 channels, " + juce::String (sampleRate, 0) + " Hz, "
           + juce::String (audio.getNumSamples()) + " samples, peak "
           + juce::String (audio.getMagnitude (0, audio.getNumSamples()), 4));
    return 0;
}

// Expects "state ACTION PLUGIN FILE"; any other count of positionals empties action so the usage
// error fires. Saving applies --set and --norm to a freshly prepared instance before capturing its
// state, while loading ignores them. Both paths print every parameter afterwards so the result can
// be checked.
int runState (const Options& options)
{
    const auto action = options.positional.size() == 4 ? options.positional[1] : juce::String();
    if (action != "save" && action != "load" && action != "load-component")
        return fail ("state needs save, load or load-component, a plug-in path and a file");

    const auto saving = action == "save";
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.positional[3]);
    LoadedPlugin plugin;
    juce::String error;

    if (! loadPlugin (options.positional[2], options.sampleRate, options.blockSize, plugin, error))
        return fail (error);

    auto& instance = *plugin.instance;
    instance.prepareToPlay (options.sampleRate, options.blockSize);

    if (saving)
    {
        if (! applySettings (instance, options, error))
            return fail (error);

        // Settings reach a VST3 processor only with its next block, so without this silent block
        // the saved state could still hold the processor's old values.
        deliverParameterChanges (instance, options.blockSize);

        if (! saveState (instance, file, error))
            return fail (error);
    }
    else if (! (action == "load" ? loadState (instance, file, error) : loadComponentState (instance, file, error)))
    {
        return fail (error);
    }

    printParameters (instance);
    instance.releaseResources();
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Keeps JUCE's message and GUI framework initialised for the whole lifetime of main, around
    // all plug-in work.
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray args;

    // Arguments are decoded as UTF-8, so non-ASCII paths and parameter names come through intact.
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    Options options;
    juce::String error;

    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::cout << usage;
        return args.isEmpty() ? 1 : 0;
    }

    if (! parseOptions (args, options, error))
        return fail (error);

    // parseOptions can succeed with no positional at all (for example only "--block 256");
    // StringArray then yields an empty string, which falls through to the usage text.
    const auto command = options.positional[0];

    if (command == "info")
        return runInfo (options);

    if (command == "render")
        return runRender (options);

    if (command == "state")
        return runState (options);

    std::cerr << usage;
    return 1;
}
