#pragma once

#include "ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace vorla
{
// The processor's editor embedded in a host's window: an X11 window on Linux,
// a Win32 one on Windows. Sizes cross the
// ABI in physical pixels: the editor's size times the scale in force, which
// is the host's (set_scale) or else the system's: the display's on Linux; on
// Windows, as the framework's VST3 wrapper does it for its editor, the scale
// of the host's window, read when the editor is embedded and followed while
// it stays open (a window moved to a monitor of another scale).
// All calls come from the host's main thread.
class ClapEditorHost : private juce::ComponentListener, private juce::Timer
{
public:
    ClapEditorHost (juce::AudioProcessor& processor, const clap::host& host);
    ~ClapEditorHost() override;

    // The window API of this platform.
    static const char* nativeApi();
    static bool isApiSupported (const char* api, bool floating);

    bool create();
    void destroy();

    bool setScale (double scale);
    bool getSize (uint32_t& width, uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap::gui_resize_hints& hints) const;
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap::window& window);
    bool show();
    bool hide();

private:
    double scale() const;
    double systemScale() const;
    void applyScale();
    void requestHostSize();
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void followWindowScale();
    void timerCallback() override;

    juce::AudioProcessor& processor;
    const clap::host& host;
    const clap::host_gui* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::optional<double> hostScale;
    // The host window's scale (Windows): the last one seen, kept for the next editor.
    double windowScale = 1.0;
    void* parentWindow = nullptr;
    bool applyingHostSize = false;
};
} // namespace vorla
