#pragma once

#include "processor/VorlaProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorla::fuzz
{
// One processor for the whole fuzzing run, created after the framework (the
// parameter tree runs a timer) and destroyed before it. libFuzzer ends the run
// with exit(): the handler registered here runs before the framework's own
// static objects are destroyed, which a plain static would not.
struct Session
{
    juce::ScopedJuceInitialiser_GUI framework;
    VorlaProcessor processor;
    VorlaProcessor reloaded; // loads what the first one saves
};

inline Session*& session()
{
    static Session* instance = nullptr;
    return instance;
}

inline Session& currentSession()
{
    if (session() == nullptr)
    {
        session() = new Session();
        std::atexit ([] {
            delete session();
            session() = nullptr;
        });
    }
    return *session();
}

inline VorlaProcessor& processor()
{
    return currentSession().processor;
}

// Stops the run with a report, so that libFuzzer keeps the input that did it.
[[noreturn]] inline void fail (const juce::String& what)
{
    std::fprintf (stderr, "%s\n", what.toRawUTF8());
    std::abort();
}

// Every parameter's normalised value lies in 0..1, and its value in the
// parameter's own unit is finite and inside its range.
inline void checkParameterValues (VorlaProcessor& p, const char* after)
{
    for (auto* parameter : p.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        const auto id = withId != nullptr ? withId->getParameterID() : juce::String ("?");
        const float normalised = parameter->getValue();

        if (! (normalised >= 0.0f && normalised <= 1.0f))
            fail (juce::String ("normalised value ") + juce::String (normalised) + " of " + id + " after " + after);

        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            const float raw = *p.parameters.getRawParameterValue (id);
            if (! (std::isfinite (raw) && raw >= range.start && raw <= range.end))
                fail (juce::String ("value ") + juce::String (raw) + " of " + id + " after " + after);
        }
    }
}
} // namespace vorla::fuzz
