#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The parameter tree runs a timer, so the framework's message manager must exist.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
