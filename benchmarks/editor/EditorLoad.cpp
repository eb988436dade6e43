// What an open editor costs while the plug-in plays, as a host meets it: the VST3 module loaded
// into this process, audio in real time (blocks of 512 samples at 48 kHz on a thread of their
// own) of phrases of noise and tones that move every meter, and the editor open in a window on
// the display. Prints the CPU time of the process outside the audio thread per second of wall
// time, measured after a warm-up, less what the same process costs with the editor closed
// (message loop and framework threads), the same for the message thread alone (the host's user
// interface thread), and the resident memory the editor added. Then how the host's own user
// interface feels it: the gaps between the callbacks of a 1 ms timer on the message thread, the
// longest and the 99th percentile, with the editor open and with it closed, and how long the
// message thread was busy (its CPU time) within a wait, the longest and the 99th percentile:
// what the calls on it took, apart from waiting for a core. In brackets: the shares before the
// closed editor's are taken off, the time measured, and the audio blocks that came late.
//
//   vorla_editor_load PLUGIN.vst3 [--width W] [--display-scale S] [--silent] [--hidden] [--seconds S] [--warm-up S] [--reference]
//
// --display-scale 2 opens the editor as a host on a display of scale 2 does (the window has twice
// the width in pixels). --hidden hides the editor's window after the warm-up, as a host hides or
// minimises its window (unmapped, behind the framework's back), and measures it hidden. --reference opens, instead of the editor, a window of the same size that
// only shows a ready picture of the editor's physical size, new on every 33 ms tick: what showing
// a picture that changes everywhere costs the framework and the display, whoever draws it.
// Needs a display: xvfb-run -a -s "-screen 0 2600x1700x24" ...

#include "../../tools/vorla-host/HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

double cpuSecondsOf (clockid_t clock)
{
    timespec t {};
    if (clock_gettime (clock, &t) != 0)
        return 0.0;
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// The CPU time of each thread of the process now, by thread id (Linux's per-thread CPU clock).
std::map<int, double> threadCpuSeconds()
{
    std::map<int, double> seconds;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        const int tid = task.getFileName().getIntValue();
        seconds[tid] = cpuSecondsOf ((clockid_t) ((~(unsigned) tid << 3) | 6u));
    }
    return seconds;
}

double residentMiB()
{
    std::ifstream statm ("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// A four-second phrase, over and over: a swelling burst of noise, a pause, a struck two-tone
// chord that rings out, and silence for the tail. It moves the input and wet levels, the swell,
// the ducking (breathe) and the saturation (burn).
class Phrases
{
public:
    void fill (juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i, ++position)
        {
            const double t = std::fmod ((double) position / sampleRate, 4.0);
            float left = 0.0f, right = 0.0f;

            if (t < 1.2)
            {
                const float envelope = (float) (std::sin (juce::MathConstants<double>::pi * t / 1.2));
                left = 0.35f * envelope * (2.0f * random.nextFloat() - 1.0f);
                right = 0.35f * envelope * (2.0f * random.nextFloat() - 1.0f);
            }
            else if (t >= 1.6 && t < 3.0)
            {
                const double s = t - 1.6;
                const float envelope = (float) std::exp (-2.5 * s);
                const double phase = juce::MathConstants<double>::twoPi * s;
                left = 0.4f * envelope * (float) (std::sin (330.0 * phase) + 0.6 * std::sin (495.0 * phase));
                right = 0.4f * envelope * (float) (std::sin (330.0 * phase) + 0.6 * std::sin (440.0 * phase));
            }

            block.setSample (0, i, left);
            block.setSample (1, i, right);
        }
    }

private:
    juce::Random random { 0x766f726c };
    int64_t position = 0;
};

// Calls the plug-in in real time on a thread of its own, block after block on a steady clock.
class AudioPlayer
{
public:
    AudioPlayer (juce::AudioPluginInstance& plugin, bool playing)
        : instance (plugin), thread ([this, playing] { run (playing); })
    {
        while (! started)
            std::this_thread::yield();
    }

    ~AudioPlayer()
    {
        stop = true;
        thread.join();
    }

    int threadId() const { return tid; }
    int lateBlocks() const { return late; }

private:
    void run (bool playing)
    {
        tid = (int) gettid();
        started = true;

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        Phrases phrases;
        const auto period = std::chrono::nanoseconds ((int64_t) (1.0e9 * blockSize / sampleRate));
        auto next = std::chrono::steady_clock::now();

        while (! stop)
        {
            block.clear();
            if (playing)
                phrases.fill (block);
            instance.processBlock (block, midi);

            next += period;
            if (std::chrono::steady_clock::now() > next)
                ++late;
            std::this_thread::sleep_until (next);
        }
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> started { false }, stop { false };
    std::atomic<int> late { 0 };
    std::atomic<int> tid { 0 };
    std::thread thread;
};

// CPU of the process's threads other than the audio thread over a stretch of wall time.
struct Stretch
{
    explicit Stretch (const AudioPlayer& player)
        : audioThread (player.threadId()), wall (juce::Time::getMillisecondCounterHiRes()), start (threadCpuSeconds())
    {
    }

    void end()
    {
        wall = (juce::Time::getMillisecondCounterHiRes() - wall) * 0.001;
        const auto now = threadCpuSeconds();
        for (const auto& [tid, seconds] : now)
            if (tid != audioThread)
                used[tid] = seconds - (start.count (tid) != 0 ? start.at (tid) : 0.0);
    }

    // Per second of wall time, as a share of one core; with alive, only the threads in it.
    double share (const std::map<int, double>* alive = nullptr) const
    {
        double sum = 0.0;
        for (const auto& [tid, seconds] : used)
            if (alive == nullptr || alive->count (tid) != 0)
                sum += seconds;
        return sum / wall;
    }

    // Per second of wall time, as a share of one core: one thread alone.
    double shareOf (int tid) const { return used.count (tid) != 0 ? used.at (tid) / wall : 0.0; }

    int audioThread;
    double wall;
    std::map<int, double> start, used;
};

// A 1 ms timer on the message thread, as a host runs its meters and animations: the gaps between
// its callbacks show every call that held the message thread up, and the message thread's CPU
// time within each gap how much of the gap was such calls rather than waiting for a core.
class TimerGaps : private juce::Timer
{
public:
    TimerGaps() { startTimer (1); }
    ~TimerGaps() override { stopTimer(); }

    // Starts a new stretch of gaps.
    void restart()
    {
        gaps.clear();
        busy.clear();
        last = 0.0;
    }

    // Wall time between callbacks, or the message thread's CPU time within them (ms).
    double longest (bool cpu = false) const
    {
        const auto& v = cpu ? busy : gaps;
        return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end());
    }

    double percentile (double p, bool cpu = false) const
    {
        auto sorted = cpu ? busy : gaps;
        if (sorted.empty())
            return 0.0;
        const auto at = std::min (sorted.size() - 1, (size_t) std::ceil (p * (double) sorted.size()) - 1);
        std::nth_element (sorted.begin(), sorted.begin() + (std::ptrdiff_t) at, sorted.end());
        return sorted[at];
    }

private:
    void timerCallback() override
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double cpu = 1000.0 * cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID);
        if (last > 0.0)
        {
            gaps.push_back (now - last);
            busy.push_back (cpu - lastCpu);
        }
        last = now;
        lastCpu = cpu;
    }

    std::vector<double> gaps, busy;
    double last = 0.0, lastCpu = 0.0;
};

struct Options
{
    juce::String plugin;
    int width = 1240;
    float displayScale = 1.0f;
    bool playing = true;
    bool hidden = false;
    bool reference = false;
    double seconds = 10.0, warmUp = 4.5, baseline = 3.0;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto value = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "--width")              options.width = value().getIntValue();
        else if (arg == "--display-scale") options.displayScale = value().getFloatValue();
        else if (arg == "--silent")        options.playing = false;
        else if (arg == "--hidden")        options.hidden = true;
        else if (arg == "--reference")     options.reference = true;
        else if (arg == "--seconds")       options.seconds = value().getDoubleValue();
        else if (arg == "--warm-up")       options.warmUp = value().getDoubleValue();
        else if (! arg.startsWith ("--"))  options.plugin = arg;
        else                               return false;
    }

    return options.plugin.isNotEmpty() && options.width >= 620 && options.displayScale >= 1.0f && options.seconds > 0.0;
}

// The reference: a window that repaints itself whole on every 33 ms tick with one of two ready
// pictures of the editor's physical size, drawn as the editor's canvas draws its composite.
class ReferenceWindow : public juce::Component, private juce::Timer
{
public:
    ReferenceWindow (int width, float displayScale)
    {
        const float scale = juce::jlimit (1.0f, 2.0f, (float) width * displayScale / 620.0f);
        for (auto [picture, colour] : { std::pair { &pictures[0], juce::Colours::darkslateblue },
                                        std::pair { &pictures[1], juce::Colours::darkslategrey } })
        {
            *picture = juce::Image (juce::Image::ARGB, juce::roundToInt (620 * scale), juce::roundToInt (400 * scale), true,
                                    juce::SoftwareImageType());
            picture->clear (picture->getBounds(), colour);
        }
        startTimer (33);
    }

    void paint (juce::Graphics& g) override
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (pictures[shown], getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }

private:
    void timerCallback() override
    {
        shown = 1 - shown;
        repaint();
    }

    juce::Image pictures[2];
    int shown = 0;
};

// Runs the message loop, stepping through the measurement with timers; it can run only once.
class Measurement : private juce::Timer
{
public:
    Measurement (juce::AudioPluginInstance& plugin, const Options& opts)
        : instance (plugin), options (opts), player (plugin, opts.playing)
    {
    }

    int run()
    {
        // The process with the editor closed: its own cost, subtracted below.
        juce::Timer::callAfterDelay (1000, [this]
        {
            closed = std::make_unique<Stretch> (player);
            gaps.restart();
            juce::Timer::callAfterDelay ((int) (options.baseline * 1000.0), [this] { openEditor(); });
        });

        juce::MessageManager::getInstance()->runDispatchLoop();
        return reported ? 0 : 1;
    }

private:
    void openEditor()
    {
        closed->end();
        closedGaps = { gaps.longest(), gaps.percentile (0.99) };
        residentBefore = residentMiB();

        if (options.reference)
            editor.reset (new ReferenceWindow (options.width, options.displayScale));
        else
            editor.reset (instance.createEditorIfNeeded());
        if (editor == nullptr)
        {
            std::cerr << "the plug-in made no editor\n";
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        editor->addToDesktop (0);
        editor->setVisible (true);
        if (auto* pluginEditor = dynamic_cast<juce::AudioProcessorEditor*> (editor.get()))
            pluginEditor->setScaleFactor (options.displayScale);

        // The host's window is in pixels: on a display of scale 2 it is twice the editor's width.
        const int w = juce::roundToInt (options.width * options.displayScale);
        editor->setSize (w, juce::roundToInt (w * 400.0 / 620.0));

        // Fonts, buffers and the noise images of all seven wobble seeds (one every 500 ms) are
        // made in the warm-up.
        juce::Timer::callAfterDelay ((int) (options.warmUp * 1000.0), [this]
        {
            if (options.hidden)
                hideWindow();
            open = std::make_unique<Stretch> (player);
            gaps.restart();
            startTimer ((int) (options.seconds * 1000.0));
        });
    }

    // Unmaps the editor's window on a connection of its own, as another client (the host, its window
    // manager) would.
    void hideWindow()
    {
        if (auto* display = XOpenDisplay (nullptr))
        {
            XUnmapWindow (display, (Window) (juce::pointer_sized_uint) editor->getPeer()->getNativeHandle());
            XSync (display, False);
            XCloseDisplay (display);
        }
    }

    void timerCallback() override
    {
        stopTimer();
        open->end();
        const double share = open->share();
        const double added = residentMiB() - residentBefore;
        const double wall = open->wall;

        // The framework's own polling thread in the plug-in stops when the editor attaches to the
        // host's loop: what the process costs without the editor counts only the threads that go on.
        const auto alive = threadCpuSeconds();
        const double closedShare = closed->share (&alive);
        const int messageThread = (int) getpid();
        const double messageShare = open->shareOf (messageThread), closedMessageShare = closed->shareOf (messageThread);
        const auto ms = [] (double v) { return juce::String (v, 1) + " ms"; };

        std::cout << (options.reference ? "reference " : "editor ") << options.width << " x " << juce::roundToInt (options.width * 400.0 / 620.0)
                  << " (window " << editor->getWidth() << " x " << editor->getHeight() << "), display scale "
                  << options.displayScale << ", " << (options.playing ? "playing" : "silent") << (options.hidden ? ", hidden" : "") << ": "
                  << juce::String (100.0 * (share - closedShare), 1) << " % of one core, "
                  << juce::String (100.0 * (messageShare - closedMessageShare), 1) << " % on the message thread, +"
                  << juce::String (added, 1) << " MiB; a 1 ms timer on the message thread waits up to " << ms (gaps.longest())
                  << ", 99th percentile " << ms (gaps.percentile (0.99)) << " (closed: " << ms (closedGaps.first) << ", "
                  << ms (closedGaps.second) << "), the message thread busy in a wait up to " << ms (gaps.longest (true))
                  << ", 99th percentile " << ms (gaps.percentile (0.99, true)) << " [" << juce::String (100.0 * share, 1) << " % and "
                  << juce::String (100.0 * messageShare, 1) << " % less " << juce::String (100.0 * closedShare, 1) << " % and "
                  << juce::String (100.0 * closedMessageShare, 1) << " % closed, over " << juce::String (wall, 1) << " s, "
                  << player.lateBlocks() << " late blocks]\n";

        reported = true;
        editor.reset();
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    juce::AudioPluginInstance& instance;
    Options options;
    AudioPlayer player;
    std::unique_ptr<Stretch> closed, open;
    TimerGaps gaps;
    std::pair<double, double> closedGaps; // longest, 99th percentile
    std::unique_ptr<juce::Component> editor; // the plug-in's editor, or the reference window
    double residentBefore = 0.0;
    bool reported = false;
};
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::cerr << "usage: vorla_editor_load PLUGIN.vst3 [--width W] [--display-scale S] [--silent] [--hidden] [--seconds S] [--warm-up S] [--reference]\n";
        return 2;
    }

    // Without a window manager Xvfb answers some of the framework's requests with harmless
    // errors; the default handler would end the process.
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    juce::ScopedJuceInitialiser_GUI framework;

    vorla::host::LoadedPlugin plugin;
    juce::String error;
    if (! vorla::host::loadPlugin (options.plugin, sampleRate, blockSize, plugin, error))
    {
        std::cerr << error << "\n";
        return 1;
    }

    auto& instance = *plugin.instance;

    // Ducking and saturation on, so that their meters move too.
    for (const auto* setting : { "breathe=60", "burn=60" })
        if (! vorla::host::applySetting (instance, setting, false, error))
        {
            std::cerr << error << "\n";
            return 1;
        }

    instance.prepareToPlay (sampleRate, blockSize);
    int result = 0;
    {
        Measurement measurement (instance, options);
        result = measurement.run();
    }
    instance.releaseResources();
    return result;
}
