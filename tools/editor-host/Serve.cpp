#include "Serve.h"

#include "ClapHost.h"
#include "Win32Window.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace claphost
{
namespace
{
    int threadWindowCount()
    {
        int count = 0;
        EnumThreadWindows (GetCurrentThreadId(), [] (HWND, LPARAM counter) -> BOOL
        {
            ++*reinterpret_cast<int*> (counter);
            return TRUE;
        }, reinterpret_cast<LPARAM> (&count));
        return count;
    }

    class Session
    {
    public:
        explicit Session (const std::string& modulePath)
            : module (modulePath), plugin (module, module.descriptors().at (0)->id)
        {
            if (! plugin.init() || plugin.gui == nullptr)
                throw Error ("the plug-in has no editor");
        }

        std::string run (const std::string& command, std::istringstream& arguments)
        {
            if (command == "open")
                return open (arguments);

            if (command == "pump")
            {
                int milliseconds = 0;
                arguments >> milliseconds;
                plugin.pump (milliseconds);
                return "ok";
            }

            if (command == "value" || command == "set" || command == "parse")
                return parameter (command, arguments);

            if (command == "savestate")
            {
                const auto bytes = plugin.saveState();

                if (! bytes.has_value())
                    return "error no state";

                std::ostringstream out;
                out << "state " << std::hex << std::setfill ('0');

                for (auto b : *bytes)
                    out << std::setw (2) << (int) b;

                return out.str();
            }

            if (command == "loadstate")
            {
                std::string hex;
                arguments >> hex;
                std::vector<uint8_t> bytes;

                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    bytes.push_back ((uint8_t) std::stoi (hex.substr (i, 2), nullptr, 16));

                return plugin.loadState (bytes) ? "ok" : "error state refused";
            }

            if (window == nullptr)
                return "error no editor";

            if (command == "client")
            {
                uint32_t w = 0, h = 0;
                arguments >> w >> h;
                window->setClientSize (w, h);
                plugin.pump (20);
                return "ok";
            }

            if (command == "setsize")
            {
                uint32_t w = 0, h = 0;
                arguments >> w >> h;

                if (! plugin.gui->adjust_size (plugin.raw(), &w, &h) || ! plugin.gui->set_size (plugin.raw(), w, h))
                    return "error size refused";

                window->setClientSize (w, h);
                plugin.pump (20);
                return "size " + std::to_string (w) + " " + std::to_string (h);
            }

            if (command == "geometry")
            {
                Bounds child, client = window->screenBounds();

                if (! window->childBounds (child))
                    return "error no child window";

                std::ostringstream out;
                out << "child " << child.x << " " << child.y << " " << child.width << " " << child.height
                    << " client " << client.width << " " << client.height << " children " << window->childCount();
                return out.str();
            }

            if (command == "events")
            {
                EventCollector collected;
                plugin.flush ({}, collected);
                std::ostringstream out;
                out << "events " << collected.events.size();

                for (auto& e : collected.events)
                    out << " " << e.type << ":" << e.paramId << ":" << e.value;

                return out.str();
            }

            if (command == "close")
            {
                plugin.gui->destroy (plugin.raw());
                plugin.pump (100);
                const auto children = window->childCount();
                window.reset();
                plugin.pump (20);
                return "children " + std::to_string (children) + " windows " + std::to_string (threadWindowCount() - windowsBefore);
            }

            return "error unknown command " + command;
        }

        int violations()
        {
            std::lock_guard<std::mutex> guard (plugin.record.lock);

            for (auto& v : plugin.record.violations)
                std::cerr << "host rule broken: " << v << std::endl;

            return (int) plugin.record.violations.size();
        }

    private:
        // value NAME, set NAME PLAIN (as the host's automation), parse NAME TEXT (as typed into the host).
        std::string parameter (const std::string& command, std::istringstream& arguments)
        {
            std::string name;
            arguments >> name;
            std::replace (name.begin(), name.end(), '_', ' ');
            const auto info = plugin.findParam (name);

            if (! info.has_value())
                return "error no parameter " + name;

            std::ostringstream out;
            out << std::setprecision (9);

            if (command == "set")
            {
                double plain = 0.0;
                arguments >> plain;
                EventList events;
                EventCollector echoed;
                events.addParamValue (0, info->id, plain);
                plugin.flush (events, echoed);
            }
            else if (command == "parse")
            {
                std::string text;
                std::getline (arguments >> std::ws, text);
                out << "value " << plugin.textValue (info->id, text).value_or (-12345.0);
                return out.str();
            }

            const auto value = plugin.value (info->id).value_or (-12345.0);
            out << "value " << value << " text " << plugin.valueText (info->id, value).value_or ("-");
            return out.str();
        }

        std::string open (std::istringstream& arguments)
        {
            if (window != nullptr)
                return "error already open";

            int x = 0, y = 0;
            arguments >> x >> y;
            windowsBefore = threadWindowCount();
            uint32_t w = 0, h = 0;

            if (! plugin.gui->is_api_supported (plugin.raw(), clap::windowApiWin32, false)
                || ! plugin.gui->create (plugin.raw(), clap::windowApiWin32, false))
                return "error no embeddable editor";

            plugin.gui->set_scale (plugin.raw(), 1.0);

            if (! plugin.gui->get_size (plugin.raw(), &w, &h))
                return "error no size";

            window = std::make_unique<Win32Window> (x, y, w, h);
            clap::window parent {};
            parent.api = clap::windowApiWin32;
            parent.win32 = window->handle();

            if (! plugin.gui->set_parent (plugin.raw(), &parent) || ! plugin.gui->show (plugin.raw()))
                return "error not embedded";

            plugin.pump (50);
            return "editor " + std::to_string (w) + " " + std::to_string (h);
        }

        Module module;
        Plugin plugin;
        std::unique_ptr<Win32Window> window;
        int windowsBefore = 0;
    };
} // namespace

int serve (const std::string& modulePath)
{
    try
    {
        Session session (modulePath);
        std::cout << "ready" << std::endl;

        for (std::string line; std::getline (std::cin, line);)
        {
            std::istringstream arguments (line);
            std::string command;
            arguments >> command;

            if (command == "quit")
                break;

            std::cout << session.run (command, arguments) << std::endl;
        }

        const auto broken = session.violations();
        std::cout << "violations " << broken << std::endl;
        return broken == 0 ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
}
} // namespace claphost
