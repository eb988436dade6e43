// The CLAP form of a served plug-in: the project's CLAP test host library
// (tools/clap-host) drives the module's first plug-in.

#include "PluginSession.h"

#include "ClapHost.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace editorhost
{
namespace
{
    // Wraps one claphost::Plugin built from the module's first descriptor; every editor call goes
    // through the plug-in's gui extension with the plug-in's raw handle.
    class ClapSession final : public PluginSession
    {
    public:
        // module is declared before plugin, so it is built first and destroyed after it;
        // descriptors().at (0) throws when the module lists no plug-in. The constructor throws
        // when init fails or no gui extension is present, so the later gui-> calls have one to
        // use.
        explicit ClapSession (const std::string& path)
            : module (path), plugin (module, module.descriptors().at (0)->id)
        {
            if (! plugin.init() || plugin.gui == nullptr)
                throw claphost::Error ("the plug-in has no editor");
        }

        // Asks for an embedded (not floating) Win32 editor; the host scale goes in before
        // get_size, so the size handed back already has that scale.
        bool createEditor (std::optional<double> hostScale, uint32_t& width, uint32_t& height) override
        {
            if (! plugin.gui->is_api_supported (plugin.raw(), clap::windowApiWin32, false)
                || ! plugin.gui->create (plugin.raw(), clap::windowApiWin32, false))
                return false;

            if (hostScale.has_value())
                plugin.gui->set_scale (plugin.raw(), *hostScale);

            return size (width, height);
        }

        bool attach (void* parentWindow) override
        {
            clap::window parent {};
            parent.api = clap::windowApiWin32;
            parent.win32 = parentWindow;
            // show runs only when set_parent succeeded, by the && short circuit.
            return plugin.gui->set_parent (plugin.raw(), &parent) && plugin.gui->show (plugin.raw());
        }

        bool size (uint32_t& width, uint32_t& height) override
        {
            return plugin.gui->get_size (plugin.raw(), &width, &height);
        }

        bool setScale (double scale) override
        {
            return plugin.gui->set_scale (plugin.raw(), scale);
        }

        bool adjustSize (uint32_t& width, uint32_t& height) override
        {
            return plugin.gui->adjust_size (plugin.raw(), &width, &height);
        }

        bool setSize (uint32_t width, uint32_t height) override
        {
            return plugin.gui->set_size (plugin.raw(), width, height);
        }

        bool showEditor (bool shown) override
        {
            return shown ? plugin.gui->show (plugin.raw()) : plugin.gui->hide (plugin.raw());
        }

        void destroyEditor() override
        {
            plugin.gui->destroy (plugin.raw());
        }

        // In short rounds, so that a size the plug-in asked for reaches the
        // window before the next round's messages.
        void pump (int milliseconds) override
        {
            // Rounds of at most 10 ms: for 25 ms the rounds are 10, 10 and 5 while left goes 25,
            // 15, 5, -5. The do loop makes 0 or a negative time still run one round of 0 ms.
            int left = milliseconds;

            do
            {
                plugin.pump (std::clamp (left, 0, 10));
                resizeAsRequested();
                left -= 10;
            } while (left > 0);
        }

        std::vector<ParamEvent> takeEvents() override
        {
            claphost::EventCollector collected;
            // A flush with an empty input list; what it leaves in collected is the plug-in's
            // output since the last flush.
            plugin.flush ({}, collected);
            std::vector<ParamEvent> events;

            // Only gesture begin, gesture end and parameter value events become ParamEvents; any
            // other event type in collected is dropped.
            for (auto& e : collected.events)
            {
                if (e.type == clap::eventParamGestureBegin)
                    events.push_back ({ ParamEvent::Kind::begin, e.paramId, 0.0 });
                else if (e.type == clap::eventParamGestureEnd)
                    events.push_back ({ ParamEvent::Kind::end, e.paramId, 0.0 });
                else if (e.type == clap::eventParamValue)
                    events.push_back ({ ParamEvent::Kind::value, e.paramId, e.value });
            }

            return events;
        }

        std::optional<std::string> describe (const std::string& name) override
        {
            const auto info = plugin.findParam (name);

            if (! info.has_value())
                return std::nullopt;

            // A parameter the plug-in gives no value for is printed as -12345, and its text as "-"
            // when valueText gives none.
            const auto value = plugin.value (info->id).value_or (-12345.0);
            std::ostringstream out;
            out << std::setprecision (9) << value << " text " << plugin.valueText (info->id, value).value_or ("-");
            return out.str();
        }

        bool setValue (const std::string& name, double plain) override
        {
            const auto info = plugin.findParam (name);

            if (! info.has_value())
                return false;

            // The value goes in as one event at sample time 0; whatever this flush puts in echoed
            // is dropped with it, so takeEvents does not see it. True is returned once the name is
            // found, whatever the plug-in does with the event.
            claphost::EventList events;
            claphost::EventCollector echoed;
            events.addParamValue (0, info->id, plain);
            plugin.flush (events, echoed);
            return true;
        }

        bool setText (const std::string& name, const std::string& text) override
        {
            // The plug-in reads the text through parse, and only a value it could read is set.
            const auto value = parse (name, text);
            return value.has_value() && setValue (name, *value);
        }

        std::optional<double> parse (const std::string& name, const std::string& text) override
        {
            const auto info = plugin.findParam (name);
            return info.has_value() ? plugin.textValue (info->id, text) : std::nullopt;
        }

        std::optional<std::vector<uint8_t>> saveState() override
        {
            return plugin.saveState();
        }

        bool loadState (const std::vector<uint8_t>& bytes) override
        {
            return plugin.loadState (bytes);
        }

        std::vector<std::string> violations() override
        {
            // record is shared under its own mutex, so the list is copied while the lock is held.
            std::lock_guard<std::mutex> guard (plugin.record.lock);
            return plugin.record.violations;
        }

    private:
        // Applies only the newest request since the last call: with 2 handled and 5 recorded, the
        // fifth size is sent, the third and fourth are skipped, and handledRequests becomes 5.
        void resizeAsRequested()
        {
            std::optional<std::pair<uint32_t, uint32_t>> latest;

            {
                std::lock_guard<std::mutex> guard (plugin.record.lock);

                if (plugin.record.resizeRequests.size() > handledRequests)
                    latest = plugin.record.resizeRequests.back();

                // Updated even when nothing new came, so each request is looked at once.
                handledRequests = plugin.record.resizeRequests.size();
            }

            // The callback runs after the lock's scope has ended; with no callback set, the
            // request is only counted.
            if (latest.has_value() && onResizeRequest)
                onResizeRequest (latest->first, latest->second);
        }

        claphost::Module module;
        claphost::Plugin plugin;
        // How many entries of record.resizeRequests resizeAsRequested has already gone past.
        size_t handledRequests = 0;
    };
} // namespace

// Errors thrown while loading the module or starting the plug-in reach the caller.
std::unique_ptr<PluginSession> makeClapSession (const std::string& path)
{
    return std::make_unique<ClapSession> (path);
}
} // namespace editorhost
