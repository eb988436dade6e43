/*
 * Reads driver commands one line at a time from standard input, runs each on a Session that wraps
 * the plug-in session and a Win32 host window, and writes one answer line to standard output.
 * Session owns the host window, which open creates and close destroys; commands that act on the
 * editor need that window and answer an error while it is missing. The plug-in's resize requests
 * reach the window through the onResizeRequest callback that Session's constructor installs. After
 * quit or the end of input, the format rules the plug-in broke go to standard error, and their
 * count sets the exit code.
 */
#include "Serve.h"

#include "Win32Window.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace editorhost
{
namespace
{
    // Counts the non-child windows owned by the calling thread; close compares it with the count
    // open took, to tell how many windows the editor left behind.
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

    // Every thread of this process with the CPU time it has run for, in milliseconds.
    std::string threadTimes()
    {
        std::ostringstream out;
        int count = 0;
        // A snapshot of every thread on the system; threads of other processes are skipped below.
        const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 entry {};
        entry.dwSize = sizeof (entry);

        for (auto more = Thread32First (snapshot, &entry); more; more = Thread32Next (snapshot, &entry))
        {
            if (entry.th32OwnerProcessID != GetCurrentProcessId())
                continue;

            // Threads that cannot be opened or queried are left out of the listing and of its
            // count.
            const auto thread = OpenThread (THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
            FILETIME created, exited, kernel, user;
            if (thread != nullptr && GetThreadTimes (thread, &created, &exited, &kernel, &user))
            {
                // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds:
                // 25,000,000 kernel plus 5,000,000 user ticks print as 3000.
                const auto ticks = [] (FILETIME t) { return (uint64_t) t.dwHighDateTime << 32 | t.dwLowDateTime; };
                out << " " << entry.th32ThreadID << ":" << (ticks (kernel) + ticks (user)) / 10000;
                ++count;
            }
            if (thread != nullptr)
                CloseHandle (thread);
        }
        CloseHandle (snapshot);
        return "threads " + std::to_string (count) + out.str();
    }

    std::string sizeAnswer (const char* word, uint32_t width, uint32_t height)
    {
        return std::string (word) + " " + std::to_string (width) + " " + std::to_string (height);
    }

    class Session
    {
    public:
        // The lambda captures this, so it lives only as long as the Session; while no host window
        // exists it does nothing, so requests before open or after close are dropped.
        explicit Session (PluginSession& s) : plugin (s)
        {
            // Whatever size the plug-in asks for, the host's window takes.
            plugin.onResizeRequest = [this] (uint32_t width, uint32_t height)
            {
                if (window != nullptr)
                    window->setClientSize (width, height);
            };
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

            // These four commands share the NAME and text reading in parameter.
            if (command == "value" || command == "set" || command == "type" || command == "parse")
                return parameter (command, arguments);

            if (command == "savestate")
            {
                const auto bytes = plugin.saveState();

                if (! bytes.has_value())
                    return "error no state";

                std::ostringstream out;
                // Two lowercase hex digits a byte, with a leading zero: bytes 10 and 255 print as
                // 0aff.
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

                // Reads pairs of hex digits, and an odd last digit is ignored; a pair that is not
                // hex makes std::stoi throw, which serve turns into an error line.
                for (size_t i = 0; i + 1 < hex.size(); i += 2)
                    bytes.push_back ((uint8_t) std::stoi (hex.substr (i, 2), nullptr, 16));

                return plugin.loadState (bytes) ? "ok" : "error state refused";
            }

            if (command == "events")
            {
                const auto events = plugin.takeEvents();
                std::ostringstream out;
                out << "events " << events.size();

                for (auto& e : events)
                {
                    // Values print with the stream's default precision of 6 significant digits,
                    // while describe uses 9.
                    if (e.kind == ParamEvent::Kind::value)
                        out << " value:" << e.paramId << ":" << e.value;
                    else
                        out << (e.kind == ParamEvent::Kind::begin ? " begin:" : " end:") << e.paramId;
                }

                return out.str();
            }

            if (command == "threads")
                return threadTimes();

            // Every command from here on acts on the host window and needs an open editor.
            if (window == nullptr)
                return "error no editor";

            if (command == "hide" || command == "show")
            {
                const bool shown = command == "show";
                // Where the format has no hide or show call (showEditor answers false), the host
                // window itself is hidden or shown.
                if (! plugin.showEditor (shown))
                    window->setShown (shown);
                // A short pump lets the plug-in handle what the change sent it before the answer
                // is written.
                plugin.pump (20);
                return "ok";
            }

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

                // The host's order: the editor picks the nearest size it accepts, the window takes
                // that size, then the editor is told. The answer is the adjusted size, not the one
                // asked for.
                if (! plugin.adjustSize (w, h))
                    return "error size refused";

                window->setClientSize (w, h);

                if (! plugin.setSize (w, h))
                    return "error size refused";

                plugin.pump (20);
                return sizeAnswer ("size", w, h);
            }

            if (command == "scale")
            {
                double scale = 0.0;
                arguments >> scale;
                uint32_t w = 0, h = 0;

                // After a new scale the editor's size is read back and the window follows it.
                if (! plugin.setScale (scale) || ! plugin.size (w, h))
                    return "error scale refused";

                window->setClientSize (w, h);
                plugin.pump (20);
                return sizeAnswer ("size", w, h);
            }

            if (command == "geometry")
            {
                // client holds the host window's bounds from screenBounds; only its width and
                // height are printed.
                Bounds child, client = window->screenBounds();

                if (! window->childBounds (child))
                    return "error no child window";

                std::ostringstream out;
                out << "child " << child.x << " " << child.y << " " << child.width << " " << child.height
                    << " client " << client.width << " " << client.height << " children " << window->childCount();
                return out.str();
            }

            if (command == "close")
            {
                // The editor is destroyed and served for 100 ms while the host window still
                // exists, and its child windows are counted before that window goes. The windows
                // figure is this thread's top-level windows beyond those counted in open, so 0
                // means none were left behind.
                plugin.destroyEditor();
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
            const auto broken = plugin.violations();

            // Written to standard error, so standard output keeps one answer line per command.
            for (auto& v : broken)
                std::cerr << "host rule broken: " << v << std::endl;

            return (int) broken.size();
        }

    private:
        // Reads NAME with each '_' turned back into a space, then the rest of the line, with
        // leading blanks skipped, as the text.
        std::string parameter (const std::string& command, std::istringstream& arguments)
        {
            std::string name, text;
            arguments >> name;
            std::replace (name.begin(), name.end(), '_', ' ');
            std::getline (arguments >> std::ws, text);

            if (command == "parse")
            {
                std::ostringstream out;
                // A text the plug-in cannot read answers value -12345.
                out << std::setprecision (9) << "value " << plugin.parse (name, text).value_or (-12345.0);
                return out.str();
            }

            // set reads V with std::stod, which throws on text that is not a number; value changes
            // nothing and only describes.
            const bool changed = command == "set" ? plugin.setValue (name, std::stod (text))
                               : command == "type" ? plugin.setText (name, text)
                                                   : true;
            const auto description = plugin.describe (name);

            // A name not found, or a set or type the plug-in refused, answers the same error.
            if (! changed || ! description.has_value())
                return "error no parameter " + name;

            return "value " + *description;
        }

        std::string open (std::istringstream& arguments)
        {
            if (window != nullptr)
                return "error already open";

            int x = 0, y = 0;
            double scale = 0.0;
            arguments >> x >> y;
            // S is optional: when it is missing or not a number the extraction fails and no host
            // scale is passed.
            const auto hostScale = arguments >> scale ? std::optional<double> (scale) : std::nullopt;
            // Counted before the editor exists, as the baseline close compares against.
            windowsBefore = threadWindowCount();
            uint32_t w = 0, h = 0;

            if (! plugin.createEditor (hostScale, w, h))
                return "error no embeddable editor";

            // The host window is created at the editor's size from before it had a parent.
            window = std::make_unique<Win32Window> (x, y, w, h);

            if (! plugin.attach (window->handle()))
                return "error not embedded";

            // 50 ms of serving before the size is read, so the answer holds any size the editor
            // took after attaching.
            plugin.pump (50);

            if (! plugin.size (w, h))
                return "error no size";

            return sizeAnswer ("editor", w, h);
        }

        PluginSession& plugin;
        std::unique_ptr<Win32Window> window;
        int windowsBefore = 0;
    };
} // namespace

int serve (PluginSession& plugin)
{
    Session session (plugin);
    // "ready" tells the driver that commands are being read; quit or the end of input ends the
    // loop.
    std::cout << "ready" << std::endl;

    for (std::string line; std::getline (std::cin, line);)
    {
        std::istringstream arguments (line);
        std::string command;
        arguments >> command;

        if (command == "quit")
            break;

        try
        {
            std::cout << session.run (command, arguments) << std::endl;
        }
        catch (const std::exception& e)
        {
            // Any std::exception from a command becomes one error line, and the loop goes on.
            std::cout << "error " << e.what() << std::endl;
        }
    }

    const auto broken = session.violations();
    std::cout << "violations " << broken << std::endl;
    // Exit code 1 when the plug-in broke any format rule.
    return broken == 0 ? 0 : 1;
}
} // namespace editorhost
