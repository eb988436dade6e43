// clap-host: loads a CLAP module and walks one of its plug-ins through the
// whole host sequence, printing what it finds. Exit code 0 when every step
// worked, 1 otherwise.
//
//   clap-host MODULE.clap [--plugin ID] [--gui SECONDS] [--screenshot FILE.png]
// On Windows the editor is driven from outside instead, by tools/editor-host.

#include "ClapHost.h"

#if ! defined(_WIN32)
 #include "HostWindow.h"
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace claphost;

namespace
{
// Counted by check; it sets both the closing summary line and the exit code.
int failures = 0;

void check (bool ok, const char* what)
{
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what);

    if (! ok)
        ++failures;
}

std::string flagsText (uint32_t flags)
{
    std::string s;
    // Bits missing from this table are not printed; stepped plus automatable, for example, gives
    // "stepped,automatable".
    const std::pair<uint32_t, const char*> names[] = {
        { clap::paramIsStepped, "stepped" }, { clap::paramIsBypass, "bypass" }, { clap::paramIsAutomatable, "automatable" },
        { clap::paramIsHidden, "hidden" }, { clap::paramIsReadonly, "readonly" }, { clap::paramIsEnum, "enum" },
        { clap::paramIsModulatable, "modulatable" }, { clap::paramRequiresProcess, "requires-process" }
    };

    for (auto& [bit, name] : names)
        if ((flags & bit) != 0)
            s += (s.empty() ? "" : ",") + std::string (name);

    return s;
}

void describe (const clap::plugin_descriptor& d)
{
    // Id and name are printed as given; every other field prints as empty text when null.
    std::printf ("plugin id=%s name=%s vendor=%s version=%s url=%s\n", d.id, d.name,
                 d.vendor != nullptr ? d.vendor : "", d.version != nullptr ? d.version : "", d.url != nullptr ? d.url : "");
    std::printf ("  description: %s\n", d.description != nullptr ? d.description : "");
    std::printf ("  features:");

    // Features form a null-terminated array, and a null array prints no features at all.
    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        std::printf (" %s", *f);

    std::printf ("\n");
}

void listPorts (Plugin& p)
{
    if (p.audioPorts == nullptr)
        return;

    // Lists the inputs first, then the outputs; a port whose get call fails is left out without a
    // message.
    for (bool input : { true, false })
    {
        for (uint32_t i = 0, n = p.audioPorts->count (p.raw(), input); i < n; ++i)
        {
            clap::audio_port_info info {};

            if (p.audioPorts->get (p.raw(), i, input, &info))
                std::printf ("port %s #%u id=%u name=%s channels=%u type=%s flags=%u pair=%d\n", input ? "in " : "out", i,
                             info.id, info.name, info.channel_count, info.port_type != nullptr ? info.port_type : "",
                             info.flags, (int) info.in_place_pair);
        }
    }
}

#if defined(_WIN32)
void runGui (Plugin&, double, const std::string&)
{
    std::printf ("gui: drive the editor with editor-host on Windows\n");
}
#else
void runGui (Plugin& p, double seconds, const std::string& screenshot)
{
    // Only a floating-free, embedded X11 editor is driven here; without one the GUI step is
    // skipped and no failure is counted.
    if (p.gui == nullptr || ! p.gui->is_api_supported (p.raw(), clap::windowApiX11, false))
    {
        std::printf ("gui: no embeddable X11 editor\n");
        return;
    }

    HostWindow window (400, 300);

    if (! window.isOpen())
    {
        std::printf ("gui: no X display, skipped\n");
        return;
    }

    check (p.gui->create (p.raw(), clap::windowApiX11, false), "gui.create");
    // The scale is set before get_size, so the reported size already matches that scale.
    p.gui->set_scale (p.raw(), 1.0);
    uint32_t w = 0, h = 0;
    check (p.gui->get_size (p.raw(), &w, &h) && w > 0 && h > 0, "gui.get_size");
    std::printf ("gui: size %ux%u, resizable=%d\n", w, h, (int) p.gui->can_resize (p.raw()));
    // The host window takes the editor's size before set_parent, so the editor opens into a window
    // that fits it.
    window.resize (w, h);

    clap::window parent {};
    parent.api = clap::windowApiX11;
    parent.x11 = window.id();
    check (p.gui->set_parent (p.raw(), &parent), "gui.set_parent");
    check (p.gui->show (p.raw()), "gui.show");

    // Each round pumps for 50 ms, so there are 20 rounds per second: 2.5 seconds gives 50 rounds,
    // and any positive time gives at least one.
    const int rounds = std::max (1, (int) std::lround (seconds * 20.0));

    for (int i = 0; i < rounds; ++i)
    {
        p.pump (50);
        window.processEvents();
    }

    check (window.childCount() > 0, "editor window embedded");

    if (! screenshot.empty())
        check (window.screenshot (screenshot), "screenshot written");

    p.gui->hide (p.raw());
    p.gui->destroy (p.raw());
    // One more round of main-thread service after destroy, so requests the plug-in makes while
    // closing its editor are still answered.
    p.pump (50);
}
#endif
} // namespace

int main (int argc, char** argv)
{
    // A usage error exits with 2, apart from 1, which means a step failed.
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s MODULE.clap [--plugin ID] [--gui SECONDS] [--screenshot FILE.png]\n", argv[0]);
        return 2;
    }

    std::string pluginId, screenshot;
    double guiSeconds = 0.0;

    // Options are read as flag and value pairs from argv[2]: an unknown flag skips its value too,
    // and a flag without a value at the end is ignored.
    for (int i = 2; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--plugin") == 0)
            pluginId = argv[i + 1];
        else if (std::strcmp (argv[i], "--gui") == 0)
            guiSeconds = std::atof (argv[i + 1]);
        else if (std::strcmp (argv[i], "--screenshot") == 0)
            screenshot = argv[i + 1];
    }

   #if ! defined(_WIN32)
    // Runs before the module is loaded, so it comes ahead of any X call the plug-in itself could
    // make.
    if (guiSeconds > 0.0)
        HostWindow::prepareThreads();
   #endif

    try
    {
        // Module and Plugin constructors throw Error, which ends the run through the catch below
        // with exit code 1.
        Module module (argv[1]);
        auto descriptors = module.descriptors();
        check (! descriptors.empty(), "factory lists a plug-in");

        for (auto* d : descriptors)
            describe (*d);

        if (descriptors.empty())
            return 1;

        if (pluginId.empty())
            pluginId = descriptors.front()->id;

        constexpr double sampleRate = 48000.0;
        constexpr uint32_t blockSize = 256;
        std::vector<uint8_t> savedState;
        std::vector<std::pair<clap::id, double>> savedValues;

        {
            // In order: timer support, fd support and echoing the plug-in's log.
            Plugin p (module, pluginId, { true, true, true });
            check (p.init(), "init");
            listPorts (p);

            auto infos = p.paramInfos();
            std::printf ("params: %zu\n", infos.size());

            for (auto& info : infos)
            {
                auto text = p.valueText (info.id, info.default_value);
                std::printf ("  %08x %-16s [%g .. %g] default %g (%s) %s\n", info.id, info.name, info.min_value,
                             info.max_value, info.default_value, text ? text->c_str() : "-", flagsText (info.flags).c_str());
            }

            check (p.activate (sampleRate, 1, blockSize), "activate");

            if (p.latency != nullptr)
                std::printf ("latency: %u samples\n", p.latency->get (p.raw()));

            if (p.tail != nullptr)
                std::printf ("tail: %u samples\n", p.tail->get (p.raw()));

            check (p.startProcessing(), "start_processing");

            // One second of sine, with the first automatable, non-bypass
            // parameter moved to its midpoint halfway through a block.
            const clap::param_info* automated = nullptr;

            for (auto& info : infos)
                if ((info.flags & clap::paramIsAutomatable) != 0 && (info.flags & clap::paramIsBypass) == 0)
                {
                    automated = &info;
                    break;
                }

            auto mainChannels = [&] (bool input)
            {
                clap::audio_port_info info {};
                return p.audioPorts != nullptr && p.audioPorts->count (p.raw(), input) > 0
                               && p.audioPorts->get (p.raw(), 0, input, &info)
                           ? info.channel_count
                           : 2u;
            };

            AudioBlock block (mainChannels (true), mainChannels (false), blockSize);
            double phase = 0.0, energy = 0.0;
            bool finite = true;

            // 48000 / 256 is 187.5, so 187 blocks run; block 20 gets the parameter change at frame
            // 128.
            for (int i = 0; i < (int) (sampleRate / blockSize); ++i)
            {
                EventList in;
                EventCollector out;

                if (automated != nullptr && i == 20)
                    in.addParamValue (blockSize / 2, automated->id, 0.5 * (automated->min_value + automated->max_value));

                fillSine (block, 440.0, sampleRate, phase);
                // process always runs, whatever happened before; once any block fails or produces
                // a non-finite sample, finite stays false.
                finite = p.process (block, in, out) != clap::processError && allFinite (block) && finite;
                energy += rms (block.out[0]);
            }

            check (finite, "process: finite output");
            std::printf ("process: mean rms %.4f\n", energy / (sampleRate / blockSize));

            p.stopProcessing();
            p.deactivate();

            // The state is saved with 7-byte writes after deactivation, and the values read at
            // that moment are the reference for the reload.
            if (auto state = p.saveState (7))
            {
                savedState = *state;
                std::printf ("state: %zu bytes\n", savedState.size());

                for (auto& info : infos)
                    savedValues.emplace_back (info.id, p.value (info.id).value_or (NAN));
            }

            if (guiSeconds > 0.0)
                runGui (p, guiSeconds, screenshot);

            // Violations are read only after the GUI step, so rules broken by the editor are
            // reported too.
            for (auto& v : p.record.violations)
                std::printf ("host rule broken: %s\n", v.c_str());

            check (p.record.violations.empty(), "no host rules broken");
        }

        // The scope above has already destroyed the first instance, so the reload runs in a fresh
        // instance alone.
        if (! savedState.empty())
        {
            Plugin a (module, pluginId);
            check (a.init(), "fresh instance");
            // Reading in 5-byte pieces, and saving again in 3-byte pieces, uses chunk sizes other
            // than the 7 used to save, so the plug-in's stream handling cannot depend on one size.
            check (a.loadState (savedState, 5), "state load through 5-byte reads");

            bool same = true;

            for (auto& [paramId, v] : savedValues)
                same = same && a.value (paramId) == v;

            check (same, "parameter values restored");
            auto again = a.saveState (3);
            check (again.has_value(), "state saved again");
            // Identical bytes are only reported, and differing bytes do not count as a failure.
            std::printf ("state: reloaded, %s\n", again && *again == savedState ? "identical bytes" : "bytes differ");
        }
    }
    catch (const Error& e)
    {
        // Exits without the summary line, whatever checks have passed so far.
        std::printf ("FAIL %s\n", e.what());
        return 1;
    }

    std::printf ("%s\n", failures == 0 ? "all ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
