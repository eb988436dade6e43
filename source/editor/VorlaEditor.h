#pragma once

#include "editor/ChildWindowGap.h"
#include "editor/EditorCanvas.h"
#include "editor/EditorContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VorlaProcessor;

// The plug-in's editor window: one 620 x 400 canvas scaled to the window, and the
// animation clock that drives it (a 33 ms timer on the message thread).
class VorlaEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int minWidth = 620, maxWidth = 1860;

    explicit VorlaEditor (VorlaProcessor& p);
    ~VorlaEditor() override;

    void resized() override;

private:
    friend struct VorlaEditorTestAccess;

    void timerCallback() override;
    void tick (double dt);

    // Where the system reports no vertical blank (Wine, some virtual machines and remote
    // sessions) the framework holds every repaint for one that never comes: after two ticks
    // without one, the editor hands the repaints to the system itself.
    void repaintWithoutVBlank (juce::ComponentPeer& peer);

    VorlaProcessor& processor;
    vorla::ui::EditorContext context;
    std::unique_ptr<vorla::ui::EditorCanvas> canvas;
    double frameClock = 0.0;
    double seedClock = 0.0;
    double lastTimeMs = 0.0;
    bool ticked = false;
    bool lastBypass = false;
    bool hazeMovedUnseen = false; // the haze picture moved while nobody saw the canvas
    std::unique_ptr<vorla::ui::ChildWindowSystem> windowSystem;
    int vBlanks = 0, vBlanksSeen = 0, ticksWithoutVBlank = 0;
    juce::VBlankAttachment vBlank { this, [this] { ++vBlanks; } };
};
