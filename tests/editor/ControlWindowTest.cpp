// Mouse gestures delivered the way a real window delivers them: through the window's peer and the
// framework's mouse source, which work out drags, double clicks and held buttons themselves.
// Needs an X display; the test command starts Xvfb when there is none.
#include "ControlTestSupport.h"
#include "EditorTestSupport.h"

#include "editor/controls/SketchKnob.h"

#include <memory>

namespace vorla::test
{
using namespace vorla::ui;

class ControlWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            GTEST_SKIP() << "no X display to open a window on: window gesture tests skipped";

        processor.addListener (&log);
        editor = std::make_unique<VorlaEditor> (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_NE (editor->getPeer(), nullptr);

        for (auto* child : VorlaEditorTestAccess::canvas (*editor).getChildren())
            if (auto* k = dynamic_cast<SketchKnob*> (child); k != nullptr && k->getTitle() == "haze")
                knob = k;

        ASSERT_NE (knob, nullptr);
        processor.parameters.getParameter ("haze")->setValueNotifyingHost (0.3f);
        log.events.clear();
    }

    void TearDown() override
    {
        editor.reset();
        processor.removeListener (&log);
    }

    // One mouse event at a point of the 620 x 400 editor (the window is 620 wide: scale 1).
    void send (float x, float y, bool buttonDown)
    {
        time += 40;
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { x, y },
                                             buttonDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, time);
    }

    VorlaProcessor processor;
    GestureLog log;
    std::unique_ptr<VorlaEditor> editor;
    SketchKnob* knob = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F (ControlWindow, DoubleClickEndsEachPressThenResetsInAGestureOfItsOwn)
{
    send (172.0f, 200.0f, false);

    for (int click = 0; click < 2; ++click)
    {
        send (172.0f, 200.0f, true);
        send (172.0f, 200.0f, false);
    }

    EXPECT_EQ (processor.parameters.getParameter ("haze")->getValue(), 0.45f);
    EXPECT_EQ (log.pattern(), "BEBEBCE");
    EXPECT_TRUE (log.wellFormed());
}

TEST_F (ControlWindow, ArrowKeyWhileTheButtonIsHeldChangesNothing)
{
    send (172.0f, 200.0f, false);
    send (172.0f, 200.0f, true);
    send (172.0f, 165.0f, true);
    send (172.0f, 130.0f, true);
    EXPECT_TRUE (knob->isMouseButtonDown());

    EXPECT_TRUE (knob->keyPressed (key (juce::KeyPress::upKey)));
    send (172.0f, 130.0f, false);

    EXPECT_NEAR (processor.parameters.getParameter ("haze")->getValue(), 0.8f, 1.0e-5f);
    EXPECT_EQ (log.pattern(), "BCCE");
    EXPECT_TRUE (log.wellFormed());
}

TEST_F (ControlWindow, ClosingTheWindowMidDragEndsTheGesture)
{
    send (172.0f, 200.0f, false);
    send (172.0f, 200.0f, true);
    send (172.0f, 150.0f, true);
    editor.reset();

    EXPECT_EQ (log.pattern(), "BCE");
    EXPECT_TRUE (log.wellFormed());
}
} // namespace vorla::test

namespace vorla::test
{
// While a live resize changes the physical width, the canvas shows the last picture stretched,
// until the width has stayed the same for 150 ms.
TEST_F (ControlWindow, ResizeHoldsThePictureUntilTheWidthSettles)
{
    auto& canvas = VorlaEditorTestAccess::canvas (*editor);
    renderCanvas (canvas, 1.0f);
    ASSERT_EQ (canvas.composite().getWidth(), 620);

    renderCanvas (canvas, 1.5f);
    EXPECT_EQ (canvas.composite().getWidth(), 620);
    juce::Thread::sleep (60);
    renderCanvas (canvas, 1.5f);
    EXPECT_EQ (canvas.composite().getWidth(), 620);

    juce::Thread::sleep (160);
    renderCanvas (canvas, 1.5f);
    EXPECT_EQ (canvas.composite().getWidth(), 930);
}
} // namespace vorla::test
