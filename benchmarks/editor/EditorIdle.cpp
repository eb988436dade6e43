// Opens the editor in a window on the display for a while with the audio silent and prints the
// process's CPU time per second of wall time: the cost of an open, idle editor. Needs a display:
//   xvfb-run -a -s "-screen 0 2000x1300x24" vorla_editor_idle [width] [seconds]

#include "processor/VorlaProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <sys/resource.h>

#include <iostream>
#include <thread>

namespace
{
double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec * 1.0e-6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec * 1.0e-6;
}

// Runs the message loop for a while (it can run only once: a stopped loop stays stopped).
void runFor (double seconds)
{
    std::thread stopper ([seconds]
    {
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    stopper.join();
}
} // namespace

int main (int argc, char** argv)
{
    const int width = argc > 1 ? std::atoi (argv[1]) : 1240;
    const double seconds = argc > 2 ? std::atof (argv[2]) : 10.0;

    // Without a window manager Xvfb answers some of the framework's requests with harmless
    // errors; the default handler would end the process.
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    juce::ScopedJuceInitialiser_GUI framework;
    {
        VorlaProcessor processor;
        processor.editorWidth = width;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->addToDesktop (0);
        editor->setVisible (true);

        // Fonts, buffers and the noise images are made once: the wobble seed visits all seven
        // of its values (one every 500 ms) in the first 3.5 s. Measure after that.
        constexpr int warmUpMs = 4000;
        double wallStart = 0.0, cpuStart = 0.0;
        juce::Timer::callAfterDelay (warmUpMs, [&]
        {
            wallStart = juce::Time::getMillisecondCounterHiRes();
            cpuStart = cpuSeconds();
        });
        runFor (warmUpMs * 0.001 + seconds);

        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) * 0.001;
        const auto cpu = cpuSeconds() - cpuStart;

        std::cout << "editor " << editor->getWidth() << " x " << editor->getHeight() << ", display scale "
                  << juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->scale << ": "
                  << juce::String (100.0 * cpu / wall, 1) << " % of one core over " << juce::String (wall, 1) << " s\n";
    }
    return 0;
}
