// vorla.clap through the test host: identity, ports, parameters, state,
// lifecycle rules and the message loop.

#include "ClapTestSupport.h"
#include "support/LogRangeValues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

using namespace claptest;
using claphost::EventCollector;
using claphost::EventList;
using claphost::Plugin;

//==============================================================================
TEST (ClapFactory, DescribesVorla)
{
    auto& module = vorlaModule();
    auto descriptors = module.descriptors();
    ASSERT_EQ (descriptors.size(), 1u);

    const auto& d = *descriptors.front();
    EXPECT_STREQ (d.id, "com.quorbel.vorla");
    EXPECT_STREQ (d.name, "vorla");
    EXPECT_STREQ (d.vendor, "quorbel");
    EXPECT_STREQ (d.version, "1.0.0");
    EXPECT_TRUE (clap::isCompatible (d.clap_version));

    std::vector<std::string> features;

    // features is a null-terminated array; the loop also accepts a null array, leaving the list
    // empty so the comparison below fails instead of crashing.
    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);

    // Order counts: the vectors compare element by element, so the features must appear in exactly
    // this sequence.
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "reverb", "chorus", "pitch-shifter", "stereo" }));
}

TEST (ClapFactory, RefusesWhatItDoesNotKnow)
{
    auto& module = vorlaModule();
    auto& f = module.factory();
    // Index 1 lies past the single descriptor, so the factory must answer null rather than read
    // beyond it.
    EXPECT_EQ (f.get_plugin_descriptor (&f, 1), nullptr);
    EXPECT_EQ (module.entry().get_factory ("clap.no-such-factory"), nullptr);
    EXPECT_EQ (module.entry().get_factory (nullptr), nullptr);
    // A plugin id the factory does not offer must make construction throw.
    EXPECT_THROW (Plugin (module, "com.quorbel.other"), claphost::Error);
}

TEST (ClapFactory, InitAndDeinitNest)
{
    auto& entry = vorlaModule().entry();
    // vorlaModule has already initialised the entry, so this init is a second, nested one; its
    // deinit must undo only that call, leaving the module usable for a new instance.
    ASSERT_TRUE (entry.init (VORLA_CLAP_MODULE));
    entry.deinit();
    Instance instance; // still usable: the module's own init is still counted
    EXPECT_EQ (instance.plugin.paramInfos().size(), 21u);
}

//==============================================================================
TEST (ClapPorts, OneStereoInputAndOutputInPlace)
{
    Instance instance;
    auto& p = instance.plugin;
    ASSERT_NE (p.audioPorts, nullptr);

    // Both directions get the same checks, since a port of the same shape is expected on each
    // side.
    for (bool input : { true, false })
    {
        ASSERT_EQ (p.audioPorts->count (p.raw(), input), 1u);
        clap::audio_port_info info {};
        ASSERT_TRUE (p.audioPorts->get (p.raw(), 0, input, &info));
        EXPECT_STREQ (info.name, input ? "Input" : "Output");
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, "stereo");
        EXPECT_EQ (info.flags & clap::audioPortIsMain, clap::audioPortIsMain);
        EXPECT_EQ (info.in_place_pair, 0u);
        // Index 1 is past the single port on either side, so get must fail.
        EXPECT_FALSE (p.audioPorts->get (p.raw(), 1, input, &info));
    }
}

TEST (ClapTiming, NoLatencyAndThirtySecondsOfTail)
{
    Instance instance;
    auto& p = instance.plugin;
    ASSERT_TRUE (p.activate (44100.0, 1, 256));
    EXPECT_EQ (p.latency->get (p.raw()), 0u);
    // The tail is reported in samples: 30 seconds at 44100 Hz is 1323000.
    EXPECT_EQ (p.tail->get (p.raw()), 30u * 44100u);
    p.deactivate();
    // Reactivating at another rate must change the tail to 30 × 48000 = 1440000 samples, so it
    // follows the current rate rather than the first one.
    ASSERT_TRUE (p.activate (48000.0, 1, 256));
    EXPECT_EQ (p.tail->get (p.raw()), 30u * 48000u);
}

//==============================================================================
TEST (ClapParams, TwentyOneInLayoutOrderWithStableIds)
{
    Instance instance;
    auto infos = instance.plugin.paramInfos();
    ASSERT_EQ (infos.size(), 21u);

    // Pinned literally: a change of the id scheme would orphan saved automation.
    EXPECT_EQ (idOf ("haze"), 0xd5d6cbf7u);
    EXPECT_EQ (idOf ("mix"), 0xd78f5b61u);
    EXPECT_EQ (idOf ("bypass"), 0x5dcb1cadu);

    // Collecting the ids in a set proves all 21 distinct, which is checked after the loop.
    std::set<clap::id> ids;

    for (size_t i = 0; i < infos.size(); ++i)
    {
        // parameterDefaults is in layout order, so pairing it with infos by index also checks the
        // order the module reports.
        const auto& expected = parameterDefaults[i];
        const auto& info = infos[i];
        SCOPED_TRACE (expected.id);
        EXPECT_EQ (info.id, idOf (expected.id));
        EXPECT_STREQ (info.name, expected.name);
        EXPECT_FLOAT_EQ ((float) info.default_value, expected.value);
        EXPECT_TRUE (info.default_value >= info.min_value && info.default_value <= info.max_value);
        // The default must also format to the expected text, tying each parameter's display to its
        // default.
        EXPECT_EQ (instance.plugin.valueText (info.id, info.default_value), std::string (expected.text));
        EXPECT_FLOAT_EQ ((float) instance.value (expected.id), expected.value);
        EXPECT_NE (info.flags & clap::paramIsAutomatable, 0u);
        ids.insert (info.id);
    }

    EXPECT_EQ (ids.size(), 21u);
    // Besides being distinct, no id may equal clap::invalidId.
    EXPECT_EQ (ids.count (clap::invalidId), 0u);
}

TEST (ClapParams, ChoicesAreSteppedAndBypassIsFlagged)
{
    Instance instance;

    struct Expected
    {
        const char* id;
        double min, max;
        uint32_t flags; // of stepped / enum / bypass
    };

    const Expected table[] = {
        { "interval", 0, 2, clap::paramIsStepped | clap::paramIsEnum },
        { "mode", 0, 3, clap::paramIsStepped | clap::paramIsEnum },
        { "bypass", 0, 1, clap::paramIsStepped | clap::paramIsBypass },
        { "decay", 0.5, 12, 0 },
        { "tint", -1, 1, 0 },
        { "lowcut", 20, 20000, 0 },
    };
    // Only these three flags are compared, so flags such as paramIsAutomatable do not disturb the
    // expected values.
    constexpr uint32_t kindFlags = clap::paramIsStepped | clap::paramIsEnum | clap::paramIsBypass;

    for (auto& e : table)
    {
        SCOPED_TRACE (e.id);
        auto infos = instance.plugin.paramInfos();
        // Looked up by id rather than by position, so this table need not follow layout order.
        auto it = std::find_if (infos.begin(), infos.end(), [&] (auto& i) { return i.id == idOf (e.id); });
        ASSERT_NE (it, infos.end());
        EXPECT_EQ (it->flags & kindFlags, e.flags);
        EXPECT_FLOAT_EQ ((float) it->min_value, (float) e.min);
        EXPECT_FLOAT_EQ ((float) it->max_value, (float) e.max);
    }

    int bypassCount = 0;

    for (auto& info : instance.plugin.paramInfos())
        bypassCount += (info.flags & clap::paramIsBypass) != 0 ? 1 : 0;

    // Exactly one parameter may carry the bypass flag, and the table above shows it is the one
    // named bypass.
    EXPECT_EQ (bypassCount, 1);
}

TEST (ClapParams, ValueTextsBothWays)
{
    Instance instance;
    auto& p = instance.plugin;

    struct Case
    {
        const char* id;
        const char* text;
        double plain;
    };

    // The expected values follow the parsers' rules. "2k" and "2.0khz" contain a k, so 2 is scaled
    // by 1000, and "30k" gives 30000, limited to 20000. "none" reads as 0 and is limited up to 20.
    // "35% warm" reads 35, is scaled by 0.01 and made negative. "-5" for haze gives -0.05, limited
    // to 0. "inf" is not finite and falls back to haze's default of 0.45.
    const Case fromText[] = {
        { "lowcut", "2k", 2000.0 },      { "lowcut", "2.0khz", 2000.0 }, { "lowcut", "440", 440.0 },
        { "lowcut", "30k", 20000.0 },    { "lowcut", "none", 20.0 },     { "tint", "35% warm", -0.35 },
        { "tint", "35", 0.35 },          { "tint", "250", 1.0 },         { "haze", "150", 1.0 },
        { "haze", "-5", 0.0 },           { "haze", "inf", 0.45 },        { "rate", "3", 2.05 },
        { "decay", "20", 12.0 },         { "interval", "+7", 1.0 },      { "mode", "night", 2.0 },
    };

    for (auto& c : fromText)
    {
        SCOPED_TRACE (std::string (c.id) + " <- " + c.text);
        auto v = p.textValue (idOf (c.id), c.text);
        ASSERT_TRUE (v.has_value());
        // The tolerance is 1e-4 absolute up to a magnitude of 1 and relative beyond, so 20000 may
        // be off by 2.
        EXPECT_NEAR (*v, c.plain, 1e-4 * std::max (1.0, std::abs (c.plain)));
    }

    // Formatting traced: 999.6 is under 1000, so it rounds to "1000 Hz", while 1000.0 takes the
    // kHz branch with two decimals. Tint -0.004 is within 0.005 of zero and shows as "even". 0.125
    // gives 12.5 before rounding to "12%".
    const Case toText[] = {
        { "haze", "12%", 0.125 },      { "tint", "35% warm", -0.35 }, { "tint", "even", -0.004 },
        { "lowcut", "1000 Hz", 999.6 }, { "lowcut", "1.00 kHz", 1000.0 }, { "decay", "4.0 s", 4.0 },
        { "mode", "dusk", 3.0 },       { "interval", "+5", 0.0 },      { "bypass", "On", 1.0 },
    };

    for (auto& c : toText)
    {
        SCOPED_TRACE (std::string (c.id) + " -> " + c.text);
        EXPECT_EQ (p.valueText (idOf (c.id), c.plain), std::string (c.text));
    }

    // A value that is not a number has no text, and an id the module does not have is refused in
    // every direction.
    EXPECT_FALSE (p.valueText (idOf ("haze"), NAN).has_value());
    EXPECT_FALSE (p.valueText (0x12345678u, 0.5).has_value());
    EXPECT_FALSE (p.textValue (0x12345678u, "1").has_value());
    EXPECT_FALSE (p.value (0x12345678u).has_value());

    // Filled with x so that a missing terminator would show: the text must be cut to three
    // characters and end in a zero byte.
    char tiny[4] = { 'x', 'x', 'x', 'x' };
    ASSERT_TRUE (p.params->value_to_text (p.raw(), idOf ("highcut"), 20000.0, tiny, sizeof (tiny)));
    EXPECT_EQ (std::strlen (tiny), 3u); // cut to the buffer, always terminated
}

//==============================================================================
TEST (ClapParams, FlushWhileInactiveAppliesPlainValues)
{
    Instance instance;
    auto& p = instance.plugin;
    EventList in;
    EventCollector out;
    in.addParamValue (0, idOf ("decay"), 8.0);
    in.addParamValue (0, idOf ("mode"), 2.0);
    in.addParamValue (0, idOf ("lowcut"), 50000.0);   // beyond the range: limited
    in.addParamValue (0, idOf ("mix"), NAN);           // not finite: ignored
    in.addParamValue (0, idOf ("haze"), INFINITY);     // not finite: ignored
    in.addParamValue (0, 0x12345678u, 0.3);            // unknown id: ignored
    in.addGesture (0, idOf ("width"), true);           // not a value: ignored

    // Header fields are size, time, space id, type and flags; space 7 is not the core space, so
    // the value must be ignored.
    clap::event_param_value wrongSpace {};
    wrongSpace.header = { sizeof (wrongSpace), 0, 7, clap::eventParamValue, 0 };
    wrongSpace.param_id = idOf ("width");
    wrongSpace.value = 0.1;
    in.addRaw (wrongSpace.header);

    clap::event_param_value shortEvent = wrongSpace;
    // A size of 20 bytes is smaller than a parameter-value event, so the module must not read it
    // as one.
    shortEvent.header = { 20, 0, clap::coreEventSpace, clap::eventParamValue, 0 };
    in.addRaw (shortEvent.header);

    p.flush (in, out);

    // Mix, haze and width keep their defaults of 0.5, 0.45 and 0.7, showing that each rejected
    // event changed nothing.
    EXPECT_FLOAT_EQ ((float) instance.value ("decay"), 8.0f);
    EXPECT_EQ (instance.value ("mode"), 2.0);
    EXPECT_FLOAT_EQ ((float) instance.value ("lowcut"), 20000.0f);
    EXPECT_FLOAT_EQ ((float) instance.value ("mix"), 0.5f);
    EXPECT_FLOAT_EQ ((float) instance.value ("haze"), 0.45f);
    EXPECT_FLOAT_EQ ((float) instance.value ("width"), 0.7f);
    EXPECT_TRUE (out.events.empty()) << "the host must not hear its own changes back";
}

TEST (ClapParams, SteppedValuesSnapToTheirSteps)
{
    Instance instance;
    EventList in;
    EventCollector out;
    in.addParamValue (0, idOf ("interval"), 0.7);
    in.addParamValue (0, idOf ("bypass"), 0.6);
    instance.plugin.flush (in, out);
    // 0.7 snaps to step 1 and 0.6 turns bypass on, each the nearest whole value.
    EXPECT_EQ (instance.value ("interval"), 1.0);
    EXPECT_EQ (instance.value ("bypass"), 1.0);
}

//==============================================================================
TEST (ClapState, RoundTripThroughSmallChunksIntoAFreshInstance)
{
    std::vector<uint8_t> saved;
    std::vector<double> values;

    {
        Instance a;
        EventList in;
        EventCollector out;
        in.addParamValue (0, idOf ("decay"), 9.5);
        in.addParamValue (0, idOf ("tint"), -0.35);
        in.addParamValue (0, idOf ("mode"), 3.0);
        in.addParamValue (0, idOf ("bypass"), 1.0);
        a.plugin.flush (in, out);

        // Saving in chunks of 7 and loading in chunks of 5 exercises streams that split the data
        // at arbitrary places.
        auto state = a.plugin.saveState (7);
        ASSERT_TRUE (state.has_value());
        saved = *state;
        // More than 9 bytes: the frame's first 8 bytes and the final zero leave room for some
        // text.
        ASSERT_GT (saved.size(), 9u);
        EXPECT_EQ (saved[0], 0x56); // the framework's binary XML frame, as getStateInformation writes it
        EXPECT_EQ (saved.back(), 0);

        // Every parameter's value is recorded, not only the four changed, so the comparison covers
        // the defaults too.
        for (auto& d : parameterDefaults)
            values.push_back (a.value (d.id));
    }

    Instance b;
    ASSERT_TRUE (b.plugin.loadState (saved, 5));

    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ (b.value (parameterDefaults[i].id), values[i]) << parameterDefaults[i].id;

    // Loading must ask the host to rescan parameter values, since they changed without events.
    EXPECT_NE (b.plugin.record.paramRescanFlags.load() & clap::paramRescanValues, 0u);
    // Saving again, now one byte at a time, must reproduce the loaded bytes exactly.
    EXPECT_EQ (b.plugin.saveState (1), saved);

    EventCollector echoed;
    b.plugin.flush ({}, echoed);
    EXPECT_TRUE (echoed.events.empty()) << "a loaded state is not sent back as parameter changes";
}

TEST (ClapState, BadStreamsAreRefusedAndChangeNothing)
{
    Instance instance;
    auto& p = instance.plugin;
    EventList in;
    EventCollector out;
    in.addParamValue (0, idOf ("decay"), 7.0);
    p.flush (in, out);

    const auto good = *p.saveState();
    auto truncated = good;
    truncated.resize (good.size() / 2);
    auto garbage = good;

    // Bytes from index 8 on get the pattern i × 37 cut to 8 bits, which keeps the start of the
    // frame intact.
    for (size_t i = 8; i < garbage.size(); ++i)
        garbage[i] = uint8_t (i * 37);

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        { "empty", {} },
        { "eight bytes", std::vector<uint8_t> (good.begin(), good.begin() + 8) },
        { "truncated", truncated },
        { "garbage after the header", garbage },
        { "another root tag", stateFrame ("<OTHER><PARAM id=\"decay\" value=\"1.0\"/></OTHER>") },
        { "no frame", std::vector<uint8_t> (200, 'x') },
    };

    // Cleared so that the check after the loop sees only rescans requested by these refused loads.
    p.record.paramRescanFlags = 0;

    for (auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (p.loadState (bytes, 3));
        EXPECT_FLOAT_EQ ((float) instance.value ("decay"), 7.0f);
    }

    EXPECT_FALSE (p.loadState (good, 3, true)) << "a stream that fails at its end is an error";
    EXPECT_FLOAT_EQ ((float) instance.value ("decay"), 7.0f);
    EXPECT_EQ (p.record.paramRescanFlags.load(), 0u);
    // An identical save shows the refused loads changed nothing, not even state kept outside the
    // parameters.
    EXPECT_EQ (p.saveState(), good);
}

TEST (ClapState, HostileStatesAreRefusedAtOnceAndChangeNothing)
{
    Instance instance;
    auto& p = instance.plugin;
    EventList in;
    EventCollector out;
    in.addParamValue (0, idOf ("decay"), 7.0);
    p.flush (in, out);
    const auto before = *p.saveState();
    p.record.paramRescanFlags = 0;

    for (const auto& [name, bytes] : vorla::test::hostileStates())
    {
        // Refused here means a false result and a state that saves byte for byte as it did before.
        const vorla::test::Watchdog watchdog ("loading the state through clap_entry: " + name, std::chrono::seconds (20));
        EXPECT_FALSE (p.loadState (bytes, 4096)) << name;
        EXPECT_EQ (p.saveState(), before) << name;

        // Every parameter value must also still be finite after each refusal.
        for (const auto& d : parameterDefaults)
            EXPECT_TRUE (std::isfinite (instance.value (d.id))) << name << " " << d.id;
    }

    EXPECT_EQ (p.record.paramRescanFlags.load(), 0u) << "nothing changed, so nothing to rescan";
}

TEST (ClapState, RootTagInAnotherLetterCaseIsAccepted)
{
    Instance instance;
    // The processor writes the root as VORLA, yet lower-case vorla must load too.
    ASSERT_TRUE (instance.plugin.loadState (stateFrame ("<vorla><PARAM id=\"decay\" value=\"2.5\"/></vorla>")));
    EXPECT_FLOAT_EQ ((float) instance.value ("decay"), 2.5f);
}

TEST (ClapState, WhatLoadsSavesBackIntoAStateThatLoads)
{
    // Eight attributes the processor does not write, and an id it does not know.
    Instance instance;
    // The state carries eight unknown attributes and the unknown id volume; whatever of them the
    // module keeps, its saved result must still pass the loader's checks.
    ASSERT_TRUE (instance.plugin.loadState (stateFrame ("<VORLA a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\">"
                                                        "<PARAM id=\"decay\" value=\"2.5\"/><PARAM id=\"volume\" value=\"1\"/></VORLA>")));
    const auto saved = instance.plugin.saveState();
    ASSERT_TRUE (saved.has_value());

    Instance fresh;
    ASSERT_TRUE (fresh.plugin.loadState (*saved));
    EXPECT_FLOAT_EQ ((float) fresh.value ("decay"), 2.5f);
}

namespace
{
// The value a saved state holds for a parameter, read as the module reads it.
std::optional<float> savedValue (const std::vector<uint8_t>& state, const std::string& id)
{
    const std::string text (state.begin(), state.end());
    const auto at = text.find ("id=\"" + id + "\" value=\"");
    if (at == std::string::npos)
        return {};
    // The offset id.size() + 13 skips the 4 characters of id=" and the 9 of the closing quote, a
    // space, value= and the opening quote, landing on the number that strtod reads.
    return static_cast<float> (std::strtod (text.c_str() + at + id.size() + 13, nullptr));
}
} // namespace

// Every log-ranged parameter, with values across its whole range and those
// that take the most rounds of position and value to come back to themselves:
// the module loads each as a value that it saves unchanged, and a fresh
// instance loads that state to the same values and saves it byte for byte.
TEST (ClapState, LogRangedValuesLoadAsValuesThatSaveUnchanged)
{
    // Only these six parameters are log-ranged; their values replace those in a default state.
    const char* const logRanged[] { "rate", "decay", "lowcut", "highcut", "hazelowcut", "hazehighcut" };
    Instance defaults;
    const auto infos = defaults.plugin.paramInfos();
    // A state of the defaults serves as the template: its text is copied and only the six values
    // are swapped.
    const auto defaultState = *defaults.plugin.saveState (4096);

    std::vector<std::vector<float>> values;
    for (const auto* id : logRanged)
    {
        const auto info = std::find_if (infos.begin(), infos.end(), [id] (const auto& i) { return i.id == idOf (id); });
        ASSERT_NE (info, infos.end()) << id;
        values.push_back (vorla::test::logRangeValues ((float) info->min_value, (float) info->max_value, 16, 32));
    }
    values[0].push_back (0.0993369222f); // rate: loaded at one value, it saved one that loaded at the next

    // values[0], the rate list, sets the number of rounds; each list is indexed by k modulo its
    // size, so lists of any length fit.
    for (size_t k = 0; k < values[0].size(); ++k)
    {
        // The default state, its log-ranged values replaced.
        std::string text (defaultState.begin() + 8, defaultState.end() - 1);
        // The text is the default state without its first 8 bytes and its final zero; each
        // log-ranged value in it is replaced from after value=" up to the closing quote.
        for (size_t p = 0; p < std::size (logRanged); ++p)
        {
            const auto key = std::string ("id=\"") + logRanged[p] + "\" value=\"";
            const auto from = text.find (key) + key.size();
            text.replace (from, text.find ('"', from) - from, vorla::test::exactText (values[p][k % values[p].size()]));
        }
        SCOPED_TRACE (text);

        Instance loaded;
        ASSERT_TRUE (loaded.plugin.loadState (stateFrame (text), 4096));
        const auto saved = *loaded.plugin.saveState (4096);
        Instance fresh;
        ASSERT_TRUE (fresh.plugin.loadState (saved, 4096));

        for (const auto* id : logRanged)
        {
            // The saved text must hold exactly the float the instance took, so a load followed by
            // a save changes no value.
            EXPECT_EQ (savedValue (saved, id), (float) loaded.value (id)) << id;
            EXPECT_EQ (fresh.value (id), loaded.value (id)) << id;
        }
        // The fresh instance must also save the same state byte for byte, so one round of load and
        // save already gives a fixed point.
        EXPECT_EQ (fresh.plugin.saveState (4096), saved);
    }
}

// A loaded editor width is saved again only when it is one the processor
// could have written: a number beyond a 32-bit integer reads as no number.
TEST (ClapState, EditorWidthIsSavedBackOnlyWhenItFitsAnInteger)
{
    // 2147483647 is the largest 32-bit signed integer and comes back; 2147483648, one more, does
    // not, and neither do text or a negative width.
    const std::pair<const char*, const char*> cases[] {
        { "930", "930" }, { "2147483647", "2147483647" }, { "2147483648", nullptr }, { "99999999999", nullptr },
        { "abc", nullptr }, { "-5", nullptr },
    };

    for (const auto& [width, saved] : cases)
    {
        Instance instance;
        ASSERT_TRUE (instance.plugin.loadState (stateFrame (std::string ("<VORLA editorWidth=\"") + width + "\"/>"))) << width;
        const auto state = *instance.plugin.saveState();
        const std::string text (state.begin(), state.end());
        // 13 is the length of editorWidth=" with its quote; a missing attribute compares as the
        // empty string, as does a null expectation.
        const auto at = text.find ("editorWidth=\"");
        EXPECT_EQ (at == std::string::npos ? std::string() : text.substr (at + 13, text.find ('"', at + 13) - at - 13),
                   saved == nullptr ? std::string() : std::string (saved))
            << width;
    }
}

TEST (ClapState, LoadsWhileProcessing)
{
    Instance source;
    EventList in;
    EventCollector out;
    in.addParamValue (0, idOf ("mix"), 0.9);
    source.plugin.flush (in, out);
    const auto saved = *source.plugin.saveState();

    Instance instance;
    instance.activateAndStart();
    claphost::AudioBlock block (2, 2, 128);
    // One block is processed before the load, so the state is loaded into an instance that is in
    // the middle of processing.
    instance.plugin.process (block, {}, out);
    ASSERT_TRUE (instance.plugin.loadState (saved));
    // Processing continues after the load, and mix reads the loaded 0.9.
    EXPECT_EQ (instance.plugin.process (block, {}, out), clap::processContinue);
    EXPECT_FLOAT_EQ ((float) instance.value ("mix"), 0.9f);
}

//==============================================================================
TEST (ClapLifecycle, CallsOutOfOrderAreRefused)
{
    Instance instance;
    auto& p = instance.plugin;
    auto* raw = p.raw();
    claphost::AudioBlock block (2, 2, 64);
    EventCollector out;

    // Each refusal below must leave the instance usable for the correct sequence that follows.
    EXPECT_FALSE (raw->init (raw)) << "init twice";
    EXPECT_FALSE (p.startProcessing()) << "start before activate";
    EXPECT_EQ (p.process (block, {}, out), clap::processError) << "process before activate";
    p.reset();   // inactive: ignored
    // stop_processing before any start must likewise be a harmless no-op.
    p.stopProcessing();

    // Refused activations: a rate of zero or NaN, a maximum of 0 frames, and a minimum of 65 above
    // the maximum of 64.
    EXPECT_FALSE (p.activate (0.0, 1, 64));
    EXPECT_FALSE (p.activate (NAN, 1, 64));
    EXPECT_FALSE (p.activate (48000.0, 1, 0));
    EXPECT_FALSE (p.activate (48000.0, 65, 64));

    ASSERT_TRUE (p.activate (48000.0, 1, 64));
    EXPECT_FALSE (raw->activate (raw, 48000.0, 1, 64)) << "activate twice";
    EXPECT_EQ (p.process (block, {}, out), clap::processError) << "process before start_processing";
    ASSERT_TRUE (p.startProcessing());
    EXPECT_FALSE (p.startProcessing()) << "start twice";

    // 65 frames exceed the maximum of 64 given at activation.
    claphost::AudioBlock tooLong (2, 2, 65);
    EXPECT_EQ (p.process (tooLong, {}, out), clap::processError);
    // On the audio thread, a null process argument must be refused with an error.
    p.onAudioThread ([&] { EXPECT_EQ (raw->process (raw, nullptr), clap::processError); });
    EXPECT_EQ (p.process (block, {}, out), clap::processContinue);

    // Deactivating without stop_processing first must still end processing, so the next process
    // call is an error.
    raw->deactivate (raw); // while processing: processing ends with it
    EXPECT_EQ (p.process (block, {}, out), clap::processError);
}

TEST (ClapLifecycle, CallsBeforeInitAreHarmless)
{
    // Constructed without init, so every call must refuse: no activation, no processing, no
    // parameters reported.
    Plugin p (vorlaModule(), pluginId);
    auto* raw = p.raw();
    EXPECT_FALSE (raw->activate (raw, 48000.0, 1, 64));
    EXPECT_FALSE (raw->start_processing (raw));

    auto* params = static_cast<const clap::plugin_params*> (raw->get_extension (raw, clap::extParams));
    ASSERT_NE (params, nullptr);
    EXPECT_EQ (params->count (raw), 0u);
    clap::param_info info {};
    EXPECT_FALSE (params->get_info (raw, 0, &info));
    EXPECT_EQ (raw->get_extension (raw, "clap.no-such-extension"), nullptr);
    // A null extension id gets null rather than a crash.
    EXPECT_EQ (raw->get_extension (raw, nullptr), nullptr);
}

TEST (ClapLifecycle, DestroyWhileProcessing)
{
    Instance instance;
    instance.activateAndStart();
    // Destroyed while active and processing; the test passes if teardown returns.
    instance.plugin.destroyAsIs();
}

TEST (ClapLifecycle, NullArgumentsAreRefused)
{
    Instance instance;
    auto& p = instance.plugin;
    auto* raw = p.raw();
    EXPECT_FALSE (p.params->get_info (raw, 0, nullptr));
    EXPECT_FALSE (p.params->get_value (raw, idOf ("mix"), nullptr));
    EXPECT_FALSE (p.params->value_to_text (raw, idOf ("mix"), 0.5, nullptr, 10));
    double v = 0.0;
    EXPECT_FALSE (p.params->text_to_value (raw, idOf ("mix"), nullptr, &v));
    EXPECT_FALSE (p.state->save (raw, nullptr));
    EXPECT_FALSE (p.state->load (raw, nullptr));
    EXPECT_FALSE (p.audioPorts->get (raw, 0, true, nullptr));
    // flush with null event lists has no result to check; it only has to return.
    p.params->flush (raw, nullptr, nullptr);
}

TEST (ClapParamsText, MalformedUtf8FromTheHostIsRefused)
{
    Instance instance;
    auto& p = instance.plugin;
    double v = -1.0;
    // None of these byte strings is well-formed UTF-8, and each must be refused before any value
    // is written.
    for (const char* text : { "\xf8\x88\x80\x80\x80", "50\xe2\x82", "\xc0" })
        EXPECT_FALSE (p.params->text_to_value (p.raw(), idOf ("mix"), text, &v)) << text;
    // v still holds -1, so a refused call leaves the output untouched.
    EXPECT_EQ (v, -1.0);
}

//==============================================================================
TEST (ClapMessageLoop, RunsOnTheHostThreadThroughItsFds)
{
    Instance a;
    // The first instance registers the module's file descriptors with its host and needs no timer.
    EXPECT_FALSE (a.plugin.fds.empty()) << "the framework's message queue is serviced through the host";
    EXPECT_TRUE (a.plugin.timers.empty());

    Instance b;
    EXPECT_TRUE (b.plugin.fds.empty()) << "one host connection serves the whole module";

    a.plugin.destroyAsIs();
    EXPECT_TRUE (a.plugin.fds.empty());
    // Destroying a hands the descriptors to b's host, so the module's queue keeps being serviced.
    EXPECT_FALSE (b.plugin.fds.empty()) << "the next instance's host takes over";
}

TEST (ClapMessageLoop, FallsBackToATimerOrAThreadOfItsOwn)
{
    {
        Instance timerOnly ({ true, false, false });
        // With these options the module falls back to a single timer, which is removed again when
        // the instance is destroyed.
        EXPECT_EQ (timerOnly.plugin.timers.size(), 1u);
        timerOnly.plugin.pump (60);
        timerOnly.plugin.destroyAsIs();
        EXPECT_TRUE (timerOnly.plugin.timers.empty());
    }

    Instance neither ({ false, false, false });
    EXPECT_EQ (neither.plugin.paramInfos().size(), 21u);
    // With fd and timer support both off, the module runs its own thread; the parameters and a
    // state round trip must still work.
    ASSERT_TRUE (neither.plugin.loadState (*neither.plugin.saveState()));
}
