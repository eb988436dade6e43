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
// is the host's (set_scale) or else the display's.
// All calls come from the host's main thread.
class ClapEditorHost : private juce::ComponentListener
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
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::AudioProcessor& processor;
    const clap::host& host;
    const clap::host_gui* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::optional<double> hostScale;
    bool applyingHostSize = false;
};
} // namespace vorla
