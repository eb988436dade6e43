#pragma once

#include "editor/EditorContext.h"
#include "editor/Palette.h"
#include "editor/painter/Painter.h"
#include "processor/VorlaProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace vorla::test
{
// What the host hears from the processor: gesture begins and ends and value changes, in order.
class GestureLog : public juce::AudioProcessorListener
{
public:
    enum class Kind
    {
        begin,
        change,
        end
    };

    struct Event
    {
        Kind kind;
        int index;
        float value;
    };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ({ Kind::change, index, value });
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::begin, index, 0.0f });
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({ Kind::end, index, 0.0f });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The events as letters, e.g. "BCCE" for a press, two drags and a release.
    std::string pattern() const
    {
        std::string letters;

        for (const auto& e : events)
            letters += e.kind == Kind::begin ? 'B' : (e.kind == Kind::change ? 'C' : 'E');

        return letters;
    }

    // Every change lies inside a gesture on its parameter, gestures never nest, none is left open.
    bool wellFormed() const
    {
        std::vector<int> open;

        for (const auto& e : events)
        {
            if (e.kind == Kind::begin)
            {
                if (! open.empty())
                    return false;

                open.push_back (e.index);
            }
            else if (open.empty() || open.back() != e.index)
            {
                return false;
            }
            else if (e.kind == Kind::end)
            {
                open.pop_back();
            }
        }

        return open.empty();
    }

    std::vector<Event> events;
};

// Records what a control draws, in canvas units.
class RecordingPainter : public ui::Painter
{
public:
    void beginWobble() override {}
    void drawPath (const juce::Path& path, const ui::PathStyle& style) override { paths.push_back ({ path, style }); }
    void endWobble() override {}
    void beginGlow (juce::Colour, float, juce::Colour) override {}
    void endGlow() override {}

    std::vector<ui::StyledPath> paths;
};

// A processor with its parameter tree, an editor context over it, a 620 x 400 stand-in for the
// canvas to hold controls, and a log of what the host is told.
class ControlTest : public ::testing::Test
{
protected:
    ControlTest()
    {
        canvas.setSize (620, 400);
        processor.addListener (&log);
    }

    ~ControlTest() override { processor.removeListener (&log); }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }
    float value (const char* id) { return parameter (id).getValue(); }
    int indexOf (const char* id) { return parameter (id).getParameterIndex(); }

    // Sets a value as the host would, then forgets what the log saw.
    void setValue (const char* id, float normalised)
    {
        parameter (id).setValueNotifyingHost (normalised);
        log.events.clear();
    }

    void setHertz (const char* id, float hertz)
    {
        setValue (id, parameter (id).convertTo0to1 (hertz));
    }

    float hertz (const char* id) { return parameter (id).convertFrom0to1 (value (id)); }

    VorlaProcessor processor;
    ui::EditorContext context { processor.parameters };
    juce::Component canvas;
    GestureLog log;
};

// A mouse event at a point in the component's own coordinates.
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> local,
                                 juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                 int clicks = 1)
{
    return { juce::Desktop::getInstance().getMainMouseSource(),
             local,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             juce::Time(),
             local,
             juce::Time(),
             clicks,
             false };
}

// A mouse event at a point given in the canvas's coordinates (through the control's rotation).
inline juce::MouseEvent mouseAtCanvas (juce::Component& component, juce::Point<float> onCanvas,
                                       juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    return mouseAt (component, component.getLocalPoint (component.getParentComponent(), onCanvas), mods);
}

inline juce::MouseWheelDetails wheel (float deltaX, float deltaY, bool reversed = false)
{
    juce::MouseWheelDetails details;
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    details.isReversed = reversed;
    details.isSmooth = false;
    details.isInertial = false;
    return details;
}

// A press and release at one point.
inline void click (juce::Component& component, juce::Point<float> local)
{
    component.mouseDown (mouseAt (component, local));
    component.mouseUp (mouseAt (component, local, {}));
}

// A click as the framework delivers a double click: press, release, press, release, double click.
inline void doubleClick (juce::Component& component, juce::Point<float> local)
{
    for (int clicks = 1; clicks <= 2; ++clicks)
    {
        component.mouseDown (mouseAt (component, local, juce::ModifierKeys::leftButtonModifier, clicks));
        component.mouseUp (mouseAt (component, local, {}, clicks));
    }

    component.mouseDoubleClick (mouseAt (component, local, {}, 2));
}

inline juce::KeyPress key (int code, bool shift = false)
{
    return { code, shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys::noModifiers, 0 };
}
} // namespace vorla::test
