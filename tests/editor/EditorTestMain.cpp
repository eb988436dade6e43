#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Components and images need the framework's message manager; nothing here needs a display.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
