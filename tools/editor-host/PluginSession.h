#pragma once

// One instance of a plug-in with an editor, in either of its formats, as the
// served host (Serve.h) drives it: what differs between a CLAP host and a
// VST3 host. Sizes are the host window's, in physical pixels. Every call comes
// from the host's main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace editorhost
{
// A parameter change that the plug-in sent the host.
struct ParamEvent
{
    enum class Kind { begin, value, end };

    Kind kind;
    uint32_t paramId;
    double value;
};

class PluginSession
{
public:
    virtual ~PluginSession() = default;

    // The editor, and its size before it has a parent. A host scale is given
    // where the format's host gives it: before the size (CLAP), or right after
    // attaching (VST3).
    virtual bool createEditor (std::optional<double> hostScale, uint32_t& width, uint32_t& height) = 0;
    // Embeds the created editor into a Win32 window and shows it.
    virtual bool attach (void* parentWindow) = 0;
    // The editor's size now.
    virtual bool size (uint32_t& width, uint32_t& height) = 0;
    // The host's scale for the editor (CLAP set_scale, VST3 setContentScaleFactor).
    virtual bool setScale (double scale) = 0;
    // The closest size to an offer that the editor accepts, and a resize to
    // it, which the host makes after resizing its window.
    virtual bool adjustSize (uint32_t& width, uint32_t& height) = 0;
    virtual bool setSize (uint32_t width, uint32_t height) = 0;
    virtual void destroyEditor() = 0;
    // Hides or shows the embedded editor as the format's host does, where the
    // format has a call for it (CLAP hide and show); false where the host
    // hides its own window instead (VST3).
    virtual bool showEditor (bool shown) = 0;

    // What the plug-in asks of the host's window: its new size.
    std::function<void (uint32_t, uint32_t)> onResizeRequest;

    // Serves the plug-in (its windows, timers and requests) for a while.
    virtual void pump (int milliseconds) = 0;
    // Parameter changes since the last call.
    virtual std::vector<ParamEvent> takeEvents() = 0;

    // Parameters by name: the value the host sees (CLAP: plain, VST3:
    // normalised) and its text; the host sets a value, or one read from a text.
    virtual std::optional<std::string> describe (const std::string& name) = 0;
    virtual bool setValue (const std::string& name, double value) = 0;
    virtual bool setText (const std::string& name, const std::string& text) = 0;
    virtual std::optional<double> parse (const std::string& name, const std::string& text) = 0;

    virtual std::optional<std::vector<uint8_t>> saveState() = 0;
    virtual bool loadState (const std::vector<uint8_t>& bytes) = 0;

    // The format's rules that the plug-in broke, as lines of text.
    virtual std::vector<std::string> violations() = 0;
};

// The session for a module file: vorla.clap, or a VST3 bundle or its DLL.
// Throws std::runtime_error when the module cannot be used.
std::unique_ptr<PluginSession> makeClapSession (const std::string& path);
std::unique_ptr<PluginSession> makeVst3Session (const std::string& path);
} // namespace editorhost
