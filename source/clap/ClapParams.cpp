/*
 * Builds one entry per processor parameter, recording its concrete type, its range, its flags and
 * a hashed 32-bit id, plus an id-sorted index that find searches. The host's queries use these
 * entries, converting between its plain values and the framework's normalised ones. Host events
 * enter through apply inside a HostChange scope, so the listener callbacks they trigger are not
 * echoed back. Changes made elsewhere arrive through the listener callbacks, pass through queue
 * into the lock-free queue and leave through drainTo. Restart and rescan requests raised off the
 * main thread are finished in onMainThread.
 */
#include "ClapParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorla
{
// The host-change slots are swapped and read on the audio thread, so their atomics must never fall
// back to a lock.
static_assert (std::atomic<std::thread::id>::is_always_lock_free);

// Depends only on the id string's bytes, which is why the same parameter id gives the same host id
// across builds and machines.
clap::id ClapParams::idFor (const juce::String& parameterId)
{
    // 32-bit FNV-1a over the UTF-8 bytes of the id.
    uint32_t hash = 2166136261u;

    for (auto* p = parameterId.toRawUTF8(); *p != 0; ++p)
    {
        // The cast to uint8_t stops bytes above 0x7F, which are part of multi-byte UTF-8
        // characters, from sign-extending where char is signed.
        hash ^= (uint8_t) *p;
        // Unsigned multiplication wraps modulo 2^32, as the hash expects.
        hash *= 16777619u;
    }

    return hash;
}

// The constructing thread is recorded as the main thread, and HostChange uses it to choose a slot,
// so construction must happen on the host's main thread.
ClapParams::ClapParams (juce::AudioProcessor& p, const clap::host& h)
    : processor (p), host (h), mainThread (std::this_thread::get_id())
{
    hostParams = static_cast<const clap::host_params*> (host.get_extension (&host, clap::extParams));
    const auto* bypass = processor.getBypassParameter();
    const auto& parameters = processor.getParameters();

    for (int index = 0; index < parameters.size(); ++index)
    {
        auto* parameter = parameters[index];
        // Starts out as kind other with no flags and the range 0 to 1, which stays in effect for
        // parameters that have no range.
        Entry e { parameter, dynamic_cast<juce::RangedAudioParameter*> (parameter), Kind::other, 0, 0, 0.0, 1.0 };

        if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
            e.kind = Kind::floating;
        else if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr)
            e.kind = Kind::integer;
        else if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr)
            e.kind = Kind::choice;
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            e.kind = Kind::boolean;

        if (e.ranged != nullptr)
        {
            e.min = e.ranged->getNormalisableRange().start;
            e.max = e.ranged->getNormalisableRange().end;
        }

        if (parameter->isAutomatable())
            e.flags |= clap::paramIsAutomatable;

        if (e.kind == Kind::integer || e.kind == Kind::boolean || parameter->isDiscrete() || parameter->isBoolean())
            e.flags |= clap::paramIsStepped;

        if (e.kind == Kind::choice)
            e.flags |= clap::paramIsStepped | clap::paramIsEnum;

        if (parameter == bypass)
            e.flags |= clap::paramIsBypass | clap::paramIsStepped;

        // A hash collision (or the reserved invalid id) is resolved by salting
        // the later id string; only then does an id depend on parameter order.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        // A parameter without a string id is named by its index instead, so its host id does
        // follow parameter order.
        const auto name = withId != nullptr ? withId->getParameterID() : juce::String (index);
        e.id = idFor (name);

        // Only earlier entries are compared, so the first holder keeps its plain hash; a later
        // clash on "gain" tries "gain#1", then "gain#2", and so on.
        for (int salt = 1; e.id == clap::invalidId || std::any_of (entries.begin(), entries.end(), [&] (auto& o) { return o.id == e.id; }); ++salt)
        {
            jassertfalse; // two parameter ids hash alike
            e.id = idFor (name + "#" + juce::String (salt));
        }

        entries.push_back (e);
        // The index is the entry's position in entries, because both vectors grow in the same
        // order.
        byId.emplace_back (e.id, (uint32_t) index);
    }

    // Sorting by id is what lets find use binary search.
    std::sort (byId.begin(), byId.end());
    // Registered only once entries is complete, because the callbacks index into it.
    processor.addListener (this);
}

ClapParams::~ClapParams()
{
    processor.removeListener (this);
}

const ClapParams::Entry* ClapParams::find (clap::id paramId) const noexcept
{
    // Pairing the id with index 0 lands on the first pair carrying that id, and ids are unique.
    auto it = std::lower_bound (byId.begin(), byId.end(), std::make_pair (paramId, 0u));
    return it != byId.end() && it->first == paramId ? &entries[it->second] : nullptr;
}

//==============================================================================
double ClapParams::toPlain (const Entry& e, float normalised) const noexcept
{
    // Without a range the normalised value is used as the plain one, which matches the 0 to 1
    // range reported for it.
    if (e.ranged == nullptr)
        return normalised;

    const auto& range = e.ranged->getNormalisableRange();
    // Steps are snapped for every kind except floating, so for an integer range of 0 to 10 with
    // step 1, normalised 0.33 becomes 3.3 and then 3.
    auto plain = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
    return e.kind == Kind::floating ? (double) plain : (double) range.snapToLegalValue (plain);
}

float ClapParams::toNormalised (const Entry& e, double plain) const noexcept
{
    // Clamping first makes host values outside min and max land on the ends of the range.
    plain = juce::jlimit (e.min, e.max, plain);

    if (e.ranged == nullptr)
        return (float) plain;

    const auto& range = e.ranged->getNormalisableRange();
    auto value = (float) plain;

    if (e.kind != Kind::floating)
        value = range.snapToLegalValue (value);

    return range.convertTo0to1 (value);
}

double ClapParams::currentPlain (const Entry& e) const noexcept
{
    // The typed accessors give the stored value itself, without a round trip
    // through the normalised range.
    switch (e.kind)
    {
        case Kind::floating: return static_cast<juce::AudioParameterFloat*> (e.parameter)->get();
        case Kind::integer: return static_cast<juce::AudioParameterInt*> (e.parameter)->get();
        case Kind::choice: return static_cast<juce::AudioParameterChoice*> (e.parameter)->getIndex();
        case Kind::boolean: return static_cast<juce::AudioParameterBool*> (e.parameter)->get() ? 1.0 : 0.0;
        case Kind::other: break;
    }

    // Kind other has no typed accessor, so its value is derived from the normalised one.
    return toPlain (e, e.parameter->getValue());
}

//==============================================================================
bool ClapParams::info (uint32_t index, clap::param_info& out) const
{
    if (index >= entries.size())
        return false;

    const auto& e = entries[index];
    out = {};
    out.id = e.id;
    out.flags = e.flags;
    out.cookie = nullptr;
    // Truncated to one less than the buffer, which leaves room for the terminator.
    e.parameter->getName ((int) sizeof (out.name) - 1).copyToUTF8 (out.name, sizeof (out.name));
    out.min_value = e.min;
    out.max_value = e.max;
    // The default is stored normalised and reported in plain units.
    out.default_value = toPlain (e, e.parameter->getDefaultValue());
    return true;
}

bool ClapParams::value (clap::id paramId, double& out) const
{
    auto* e = find (paramId);

    if (e == nullptr)
        return false;

    out = currentPlain (*e);
    return true;
}

bool ClapParams::valueToText (clap::id paramId, double plain, char* buffer, uint32_t capacity) const
{
    auto* e = find (paramId);

    if (e == nullptr || buffer == nullptr || capacity == 0 || ! std::isfinite (plain))
        return false;

    // The text is converted to normalised form first, since getText works in normalised values.
    auto text = e->parameter->getText (toNormalised (*e, plain), (int) capacity - 1);
    text.copyToUTF8 (buffer, capacity);
    return true;
}

bool ClapParams::textToValue (clap::id paramId, const char* text, double& out) const
{
    auto* e = find (paramId);

    if (e == nullptr || text == nullptr)
        return false;

    // The host's text is outside input: JUCE's UTF-8 reader overruns on
    // malformed sequences, so it only ever sees checked text.
    const auto length = (int) std::strlen (text);

    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return false;

    auto normalised = e->parameter->getValueForText (juce::String::fromUTF8 (text, length));

    if (! std::isfinite (normalised))
        return false;

    out = toPlain (*e, normalised);
    return true;
}

//==============================================================================
ClapParams::HostChange::HostChange (ClapParams& p)
    : slot (std::this_thread::get_id() == p.mainThread ? p.mainSideHostChange : p.audioSideHostChange),
      previous (slot.exchange (std::this_thread::get_id()))
{
}

// Restoring the previous owner lets nested scopes on one thread unwind correctly.
ClapParams::HostChange::~HostChange()
{
    slot.store (previous);
}

bool ClapParams::changeIsFromHost() const noexcept
{
    const auto me = std::this_thread::get_id();
    // The main thread and the audio thread can each be inside a host change, so both slots are
    // checked.
    return me == mainSideHostChange.load() || me == audioSideHostChange.load();
}

void ClapParams::apply (const clap::event_header& event)
{
    // The size check ensures the fields beyond the header really exist before the cast.
    if (event.space_id != clap::coreEventSpace || event.type != clap::eventParamValue
        || event.size < sizeof (clap::event_param_value))
        return;

    const auto& change = reinterpret_cast<const clap::event_param_value&> (event);
    auto* e = find (change.param_id);

    if (e == nullptr || ! std::isfinite (change.value))
        return;

    const auto normalised = toNormalised (*e, change.value);

    // An unchanged value is skipped so that listeners do not fire for nothing.
    if (e->parameter->getValue() == normalised)
        return;

    // The listeners (the parameter tree among them) learn the new value as
    // they would from any host; the host does not hear its own change back.
    HostChange scope (*this);
    // The listener callback this triggers reaches queue, which drops it because changeIsFromHost
    // is true.
    e->parameter->setValue (normalised);
    e->parameter->sendValueChangedMessageToListeners (normalised);
}

void ClapParams::drainTo (const clap::output_events* out)
{
    // Cleared before popping, so a push that races with this drain can request another flush.
    flushRequested.store (false);
    Outgoing item;

    while (outgoing.pop (item))
    {
        // Without an output list, items are still popped and thrown away so the queue still
        // empties.
        if (out == nullptr || out->try_push == nullptr)
            continue;

        const auto& e = entries[item.index];

        if (item.type == clap::eventParamValue)
        {
            clap::event_param_value v {};
            v.header = { sizeof (v), 0, clap::coreEventSpace, clap::eventParamValue, clap::eventIsLive };
            v.param_id = e.id;
            // The -1 values are the CLAP wildcards, so the change applies to every note, port,
            // channel and key.
            v.note_id = -1;
            v.port_index = v.channel = v.key = -1;
            v.value = toPlain (e, item.normalised);
            out->try_push (out, &v.header);
        }
        else
        {
            clap::event_param_gesture g {};
            g.header = { sizeof (g), 0, clap::coreEventSpace, item.type, clap::eventIsLive };
            g.param_id = e.id;
            out->try_push (out, &g.header);
        }
    }
}

void ClapParams::queue (uint16_t type, int index, float normalised)
{
    // Changes that came from the host, and indices outside the table, are never sent back to it.
    if (index < 0 || index >= (int) entries.size() || changeIsFromHost())
        return;

    if (! outgoing.push ({ type, (uint32_t) index, normalised }))
        return; // the host has not collected for a long time; the value itself is set

    // At most one flush is requested between drains, and never from the audio thread.
    if (hostParams != nullptr && std::this_thread::get_id() != audioThread.load (std::memory_order_relaxed)
        && ! flushRequested.exchange (true))
        hostParams->request_flush (&host);
}

void ClapParams::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    queue (clap::eventParamValue, index, newValue);
}

void ClapParams::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    queue (clap::eventParamGestureBegin, index, 0.0f);
}

void ClapParams::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    queue (clap::eventParamGestureEnd, index, 0.0f);
}

void ClapParams::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // The host must restart the plug-in to take up a new latency.
    if (details.latencyChanged)
        host.request_restart (&host);

    // Values or texts changed wholesale (a program or state change): the host
    // rereads them, which it may only be asked to do on its main thread.
    if ((details.parameterInfoChanged || details.programChanged) && ! rescanPending.exchange (true))
        host.request_callback (&host);
}

void ClapParams::valuesChangedWholesale()
{
    // Cleared first so that onMainThread does not repeat a rescan this one already covers.
    rescanPending = false; // this rescan covers what the load itself reported

    if (hostParams != nullptr)
        hostParams->rescan (&host, clap::paramRescanValues);
}

void ClapParams::onMainThread()
{
    // The exchange tests and clears the flag in one step, so each request produces at most one
    // rescan.
    if (rescanPending.exchange (false) && hostParams != nullptr)
        hostParams->rescan (&host, clap::paramRescanValues | clap::paramRescanText);
}
} // namespace vorla
