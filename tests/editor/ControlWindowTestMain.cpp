#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

// A test program is not a framework application, so the framework leaves Xlib's thread support
// and error handling alone: without a handler the first harmless error (a property that no window
// manager answers under Xvfb) would end the process.
int main (int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
