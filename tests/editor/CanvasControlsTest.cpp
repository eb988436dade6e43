/*
 * Checks the editor canvas's controls. Where small knobs overlap larger controls, the framework's
 * hit test must pick a small knob. Each parameter must have its control among the canvas's 19
 * children, and closing the editor mid-drag must still end the gesture. A busy editor must draw
 * the same pixels twice in every mode and bypass state, and each picture is saved as a PNG.
 * findControl and covers look controls up by type and title and test canvas points in a control's
 * own coordinates.
 */
#include "ControlTestSupport.h"
#include "EditorTestSupport.h"

#include "editor/controls/SketchKnob.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vorla::test
{
using namespace vorla::ui;

namespace
{
    // Searches direct children only and returns the first of type Control with that title, or
    // nullptr.
    template <typename Control>
    Control* findControl (juce::Component& canvas, const juce::String& title)
    {
        for (auto* child : canvas.getChildren())
            if (auto* control = dynamic_cast<Control*> (child); control != nullptr && control->getTitle() == title)
                return control;

        return nullptr;
    }

    // Whether the control's own (turned) bounds hold a canvas point, rounded as the framework's hit test does.
    bool covers (juce::Component& control, juce::Component& canvas, juce::Point<float> p)
    {
        // getLocalPoint applies the control's transform, so a turned control is tested against its
        // unturned local box.
        return control.getLocalBounds().contains (control.getLocalPoint (&canvas, p).roundToInt());
    }
} // namespace

TEST_F (ControlTest, SmallKnobsWinThePointerWhereTheyOverlapLargerControls)
{
    EditorCanvas editorCanvas (&context);
    // The framework's getComponentAt finds nothing in an invisible component.
    editorCanvas.setVisible (true); // as the editor shows it
    const char* smallNames[] = { "rate", "width", "choir", "breathe", "space", "decay", "shine", "burn", "tint", "mix" };

    std::vector<SketchKnob*> small;

    for (auto* name : smallNames)
        small.push_back (findControl<SketchKnob> (editorCanvas, name));

    ASSERT_EQ (std::count (small.begin(), small.end(), nullptr), 0);

    int contested = 0;

    // Every pixel centre of the 620 by 400 canvas; for each, only the first small knob covering it
    // is examined, then the loop breaks.
    for (float y = 0.5f; y < 400.0f; y += 1.0f)
    {
        for (float x = 0.5f; x < 620.0f; x += 1.0f)
        {
            const juce::Point<float> p (x, y);

            for (auto* knob : small)
            {
                if (! covers (*knob, editorCanvas, p))
                    continue;

                // Another control that is not a small knob claims the point as well.
                for (auto* other : editorCanvas.getChildren())
                    if (std::find (small.begin(), small.end(), other) == small.end() && covers (*other, editorCanvas, p))
                        ++contested;

                // Any small knob may win, not necessarily the one checked, since small knobs can
                // overlap each other.
                auto* hit = editorCanvas.getComponentAt (p);
                EXPECT_NE (std::find (small.begin(), small.end(), hit), small.end()) << p.toString() << " " << knob->getTitle();
                break;
            }
        }
    }

    EXPECT_GT (contested, 500); // the large knobs' label boxes reach under the arc knobs
}

// Eighteen titles are checked but 19 children counted, so one child's title goes unchecked here.
TEST_F (ControlTest, EveryParameterHasItsControlOnTheCanvas)
{
    EditorCanvas editorCanvas (&context);
    juce::StringArray titles;

    for (auto* child : editorCanvas.getChildren())
        titles.add (child->getTitle());

    for (const char* title : { "haze", "rate", "width", "bloom", "decay", "shine", "interval", "tint", "feed", "mix",
                               "blend", "space", "choir", "breathe", "burn", "verb", "mode", "bypass" })
        EXPECT_TRUE (titles.contains (title)) << title;

    EXPECT_EQ (editorCanvas.getNumChildComponents(), 19);
}

TEST (EditorControls, ClosingTheEditorMidDragEndsTheGesture)
{
    VorlaProcessor processor;
    GestureLog log;
    processor.addListener (&log);

    auto editor = std::make_unique<VorlaEditor> (processor);
    auto& canvas = VorlaEditorTestAccess::canvas (*editor);
    auto* bloom = findControl<SketchKnob> (canvas, "bloom");
    ASSERT_NE (bloom, nullptr);

    // A press and a 20-unit upward drag in canvas coordinates, with no release before the editor
    // goes.
    bloom->mouseDown (mouseAtCanvas (*bloom, { 448.0f, 200.0f }));
    bloom->mouseDrag (mouseAtCanvas (*bloom, { 448.0f, 180.0f }));
    editor.reset(); // the host closes the window while the button is still down

    // Destroying the editor must leave the listener with a complete, well-formed gesture.
    EXPECT_EQ (log.pattern(), "BCE");
    EXPECT_TRUE (log.wellFormed());
    processor.removeListener (&log);
}

// Every control away from its default, in each mode with and without bypass: two fresh editors
// draw the same pixels, and the pictures stay in the build tree for a person to look at.
TEST (EditorControls, BusyEditorRendersDeterministicallyInEveryModeAndBypass)
{
    const std::pair<const char*, float> busy[] = {
        { "haze", 0.8f }, { "rate", 0.6f }, { "width", 0.9f }, { "bloom", 0.75f }, { "decay", 0.7f },
        { "shine", 0.9f }, { "interval", 0.5f }, { "tint", 0.7f }, { "feed", 0.3f }, { "mix", 0.6f },
        { "blend", 0.65f }, { "space", 0.8f }, { "choir", 0.9f }, { "breathe", 0.6f }, { "burn", 0.7f },
        { "lowcut", 0.2f }, { "highcut", 0.75f }, { "hazelowcut", 0.35f }, { "hazehighcut", 0.5f },
    };

    const juce::File folder (VORLA_EDITOR_PICTURES);
    ASSERT_TRUE (folder.createDirectory());
    const char* modeNames[] = { "off", "day", "night", "dusk" };

    for (int bypass = 0; bypass < 2; ++bypass)
    {
        for (int mode = 0; mode < 4; ++mode)
        {
            // A fresh processor and editor per call, so the two pictures share no caches; meters
            // are pinned so animated parts draw the same.
            auto render = [&]
            {
                VorlaProcessor processor;

                for (const auto& [id, v] : busy)
                    setParameter (processor, id, v);

                // mode / 3 spreads the four indices over 0, 0.33, 0.67 and 1.
                setParameter (processor, "mode", (float) mode / 3.0f);
                setParameter (processor, "bypass", (float) bypass);
                vorla::EngineTestAccess::meters (processor.engine).swell = 0.5f;
                vorla::EngineTestAccess::meters (processor.engine).breatheDepth = 0.3f;
                vorla::EngineTestAccess::meters (processor.engine).burnActivity = 0.8f;

                VorlaEditor editor (processor);
                return renderCanvas (VorlaEditorTestAccess::canvas (editor), 1.0f);
            };

            const auto picture = render();
            EXPECT_TRUE (samePixels (picture, render())) << modeNames[mode] << (bypass ? " bypassed" : "");

            const auto file = folder.getChildFile (juce::String ("controls-") + modeNames[mode]
                                                   + (bypass ? "-bypassed" : "") + ".png");
            // JUCE's FileOutputStream appends to an existing file, so the old picture is deleted
            // first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out)) << file.getFullPathName();
        }
    }
}
} // namespace vorla::test
