/*
 * Adapts a framework audio processor to the CLAP plug-in ABI. The constructor fills the
 * clap::plugin table with lambdas that recover this object from plugin_data and forward to member
 * functions, and static extension tables do the same for parameters, ports, state, latency, tail,
 * GUI, timers and file descriptors. init builds the framework, processor, parameter bridge and
 * editor host; activate sizes the audio working set; startProcessing arms process, which copies
 * host input into the processor's channels and renders the block in slices split at parameter
 * events. The flags initialised, active and processing gate each stage, and destroy tears
 * everything down in reverse, ending with delete this.
 */
#include "ClapPlugin.h"

#include "ClapMessageLoop.h"
#include "ClapStreams.h"

#include "processor/StateLoader.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace vorla
{
namespace
{
    // Upper bound on the host's maximum block length accepted by activate; 1u << 20 is 1048576
    // frames, which keeps the int casts of frame counts in the buffer calls far below INT_MAX.
    constexpr uint32_t maxBlockFrames = 1u << 20;
    // The tail is asked for in samples; before the first activation there is
    // no sample rate yet.
    constexpr double rateBeforeActivation = 48000.0;

    // String equality for extension ids that tolerates a null id from the host: null matches
    // nothing instead of reaching strcmp.
    bool same (const char* a, const char* b)
    {
        return a != nullptr && std::strcmp (a, b) == 0;
    }
} // namespace

ClapPlugin::ClapPlugin (const clap::host& h, const clap::plugin_descriptor& descriptor)
    : host (h)
{
    plugin.desc = &descriptor;
    // plugin_data points back at this object; self() casts it back, so every callback below, and
    // every extension table, reaches the instance the host called on.
    plugin.plugin_data = this;
    plugin.init = [] (const clap::plugin* p) { return self (p).init(); };
    plugin.destroy = [] (const clap::plugin* p) { self (p).destroy(); };
    plugin.activate = [] (const clap::plugin* p, double rate, uint32_t minFrames, uint32_t maxF)
    { return self (p).activate (rate, minFrames, maxF); };
    plugin.deactivate = [] (const clap::plugin* p) { self (p).deactivate(); };
    plugin.start_processing = [] (const clap::plugin* p) { return self (p).startProcessing(); };
    plugin.stop_processing = [] (const clap::plugin* p) { self (p).stopProcessing(); };
    plugin.reset = [] (const clap::plugin* p) { self (p).reset(); };
    // A null process block is answered with an error rather than dereferenced.
    plugin.process = [] (const clap::plugin* p, const clap::process* block)
    { return block != nullptr ? self (p).process (*block) : (int32_t) clap::processError; };
    plugin.get_extension = [] (const clap::plugin* p, const char* id) { return self (p).extension (id); };
    plugin.on_main_thread = [] (const clap::plugin* p) { self (p).onMainThread(); };
}

// The destructor is private, so an instance ends only through destroy's delete this.
ClapPlugin::~ClapPlugin() = default;

//==============================================================================
bool ClapPlugin::init()
{
    // A second init is refused while the framework and processor from the first one still exist.
    if (initialised)
        return false;

    // The GUI initialiser comes first: the processor, parameters and editor below are created
    // while it is alive, and destroy resets it after all of them.
    framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    // Registers this instance with the shared message loop; the failure path below and destroy
    // both detach it again.
    ClapMessageLoop::get().attach (this, host);

    // The framework has no CLAP wrapper type of its own.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    // The processor is created with the same undefined wrapper type as the host-type field set
    // above.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor.reset (createPluginFilter());

    // The working channel count is the wider of the input and output sides; e.g. 1 input and 2
    // outputs give 2, and this count sizes scratch and indexes the fixed channels array.
    processorChannels = processor != nullptr
                            ? std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels())
                            : 0;

    // Rejects a missing processor, more channels than the channels array (maxChannels) holds, or a
    // processor without outputs; the state is unwound in reverse, so the instance stays
    // uninitialised and a later init starts from nothing.
    if (processor == nullptr || processorChannels > maxChannels || processor->getTotalNumOutputChannels() == 0)
    {
        processor.reset();
        ClapMessageLoop::get().detach (this);
        framework.reset();
        return false;
    }

    // The parameter bridge and editor host both take the processor, so they are built only after
    // it has passed the checks above.
    params = std::make_unique<ClapParams> (*processor, host);
    editor = std::make_unique<ClapEditorHost> (*processor, host);
    initialised = true;
    return true;
}

void ClapPlugin::destroy()
{
    // Deactivating first lets releaseResources run while the processor still exists.
    if (active)
        deactivate(); // the host skipped it

    // The processor's parameter tree owns a framework timer: like the editor it
    // must go with message-thread rights, or a timer callback running on our
    // own message thread could still read it.
    if (initialised)
    {
        // Editor, parameters and processor go in that order, the reverse of their creation, all
        // inside one call that holds message-thread rights.
        ClapMessageLoop::callWithMessageThreadRights ([this]
        {
            editor.reset();
            params.reset();
            processor.reset();
        });
        // Detaching happens after those objects are gone, the same order as in init's failure
        // path.
        ClapMessageLoop::get().detach (this);
    }

    // The framework initialiser goes last so it outlives every framework object; nothing may touch
    // a member after the delete that follows.
    framework.reset();
    delete this;
}

bool ClapPlugin::activate (double rate, uint32_t minFrames, uint32_t maxF)
{
    // Refuses activation before init or while active, and a rate that is non-finite or not
    // positive; maxF must lie in 1..maxBlockFrames and not below minFrames, so (48000, 32, 512)
    // passes while (48000, 0, 0) or (48000, 600, 512) fail.
    if (! initialised || active || ! std::isfinite (rate) || rate <= 0.0 || maxF == 0 || maxF > maxBlockFrames
        || minFrames > maxF)
        return false;

    sampleRate = rate;
    maxFrames = maxF;
    // scratch gets processorChannels channels of maxF frames; process uses it where host output
    // channels are missing, which is why it refuses blocks longer than maxFrames.
    scratch.setSize (processorChannels, (int) maxF, false, true, false);
    // MIDI storage is reserved here, off the audio thread; renderSlice only clears it.
    midi.ensureSize (2048);

    // Single precision matches the float-only data32 path used in process; prepareToPlay gets the
    // same rate and block size that bound process.
    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    processor->setRateAndBufferSizeDetails (rate, (int) maxF);
    processor->prepareToPlay (rate, (int) maxF);
    // active is set only after the processor has been prepared.
    active = true;
    return true;
}

void ClapPlugin::deactivate()
{
    if (! active)
        return;

    processing = false; // the host skipped stop_processing
    active = false;
    // The early return above means resources are released once per activation, even if the host
    // calls deactivate twice.
    processor->releaseResources();
}

bool ClapPlugin::startProcessing()
{
    if (! active || processing)
        return false;

    // The parameter bridge is given the calling thread here and again on every process call.
    params->setAudioThread();
    processing = true;
    return true;
}

void ClapPlugin::stopProcessing()
{
    processing = false;
}

void ClapPlugin::reset()
{
    // Only an active, prepared processor is reset; otherwise the call is ignored.
    if (active)
        processor->reset();
}

//==============================================================================
int32_t ClapPlugin::process (const clap::process& p)
{
    // Before startProcessing, or after stopProcessing or deactivate, each block is refused with an
    // error.
    if (! processing.load())
        return clap::processError;

    const auto frames = p.frames_count;
    // Only the first input and first output port are used, matching portCount, which offers at
    // most one of each.
    const auto* out = p.audio_outputs_count > 0 ? p.audio_outputs : nullptr;
    const auto* in = p.audio_inputs_count > 0 ? p.audio_inputs : nullptr;

    // A block longer than activate's maxFrames would overrun scratch, and a port with channels but
    // no float data cannot be read, so both are refused before anything is written.
    if (frames > maxFrames || (out != nullptr && out->channel_count > 0 && out->data32 == nullptr)
        || (in != nullptr && in->channel_count > 0 && in->data32 == nullptr))
        return clap::processError;

    params->setAudioThread();
    const juce::ScopedNoDenormals noDenormals;

    // The processor works in place on its own channel count: the host's
    // output channels where there are enough of them, scratch ones otherwise.
    for (int c = 0; c < processorChannels; ++c)
    {
        // E.g. a stereo processor on a mono host output writes channel 0 in place in the host
        // buffer and channel 1 into scratch.
        auto* hostChannel = out != nullptr && (uint32_t) c < out->channel_count ? out->data32[c] : nullptr;
        channels[c] = hostChannel != nullptr ? hostChannel : scratch.getWritePointer (c);
    }

    // The input goes into those channels; a mono input feeds all of them.
    const auto inputs = processor->getTotalNumInputChannels();

    for (int c = 0; c < processorChannels; ++c)
    {
        // Channels from the processor's input count upwards are cleared; below it the host channel
        // index is clamped to the host's last input channel, so a stereo processor on a mono input
        // reads input channel 0 twice.
        const float* source = c < inputs && in != nullptr && in->channel_count > 0
                                  ? in->data32[std::min<uint32_t> ((uint32_t) c, in->channel_count - 1)]
                                  : nullptr;

        // When host input and output share a buffer the copy is skipped, since the samples are
        // already in place.
        if (source == nullptr)
            juce::FloatVectorOperations::clear (channels[c], (int) frames);
        else if (source != channels[c])
            juce::FloatVectorOperations::copy (channels[c], source, (int) frames);
    }

    // Parameter changes take effect at their sample: the block is processed in
    // slices between events.
    const auto* events = p.in_events;
    // An event list missing either function pointer counts as empty, so the whole block renders as
    // one slice.
    const auto eventCount = events != nullptr && events->size != nullptr && events->get != nullptr ? events->size (events) : 0u;
    uint32_t position = 0;

    for (uint32_t i = 0; i < eventCount; ++i)
    {
        const auto* event = events->get (events, i);

        if (event == nullptr)
            continue;

        // Event times past the block end are clamped to frames, so such events apply after all
        // audio; an event earlier than position just applies without splitting.
        const auto at = std::min (event->time, frames);

        if (at > position)
        {
            // E.g. with events at 0, 100 and 100 in a 256-frame block, the event at 0 applies
            // before any audio, frames 0..100 render, both events at 100 apply, and frames
            // 100..256 render after the loop.
            renderSlice (position, at - position);
            position = at;
        }

        params->apply (*event);
    }

    if (position < frames)
        renderSlice (position, frames - position);

    // Host output channels beyond the processor's count get silence rather than whatever the host
    // left in them.
    for (uint32_t c = (uint32_t) processorChannels; out != nullptr && c < out->channel_count; ++c)
        if (out->data32[c] != nullptr)
            juce::FloatVectorOperations::clear (out->data32[c], (int) frames);

    // No output channel is claimed constant: the host must read them all.
    for (uint32_t b = 0; p.audio_outputs != nullptr && b < p.audio_outputs_count; ++b)
        p.audio_outputs[b].constant_mask = 0;

    // Parameter events queued for the host are handed over once, at the end of each block.
    params->drainTo (p.out_events);
    return clap::processContinue;
}

void ClapPlugin::renderSlice (uint32_t start, uint32_t length)
{
    // slice refers to the channel pointers at an offset without copying, so process must have
    // filled channels before any slice renders.
    slice.setDataToReferTo (channels, processorChannels, (int) start, (int) length);
    // The host's events feed only the parameter bridge, so the processor always receives an empty
    // MIDI buffer.
    midi.clear();

    // The callback lock is the framework's way to suspend processing; it is
    // only tried, never waited for: a held lock means silence for this slice.
    const juce::ScopedTryLock lock (processor->getCallbackLock());

    // A suspended processor also yields silence for the slice.
    if (! lock.isLocked() || processor->isSuspended())
        slice.clear();
    else
        processor->processBlock (slice, midi);
}

void ClapPlugin::flush (const clap::input_events* in, const clap::output_events* out)
{
    // Before init there is no parameter bridge to apply events to.
    if (! initialised)
        return;

    // Same event handling as process, without audio: each event applies at once, then pending
    // output events drain.
    if (in != nullptr && in->size != nullptr && in->get != nullptr)
        for (uint32_t i = 0, n = in->size (in); i < n; ++i)
            if (const auto* event = in->get (in, i))
                params->apply (*event);

    params->drainTo (out);
}

//==============================================================================
uint32_t ClapPlugin::portCount (bool isInput) const
{
    // At most one port per direction, present when the processor has any bus on that side.
    return processor != nullptr && processor->getBusCount (isInput) > 0 ? 1 : 0;
}

bool ClapPlugin::portInfo (uint32_t index, bool isInput, clap::audio_port_info& info) const
{
    if (index >= portCount (isInput))
        return false;

    const auto* bus = processor->getBus (isInput, 0);
    const auto channelCount = bus->getNumberOfChannels();

    // info is zeroed first so fields left unset read as empty; copyToUTF8 gets the full size of
    // the name buffer.
    info = {};
    info.id = 0;
    bus->getName().copyToUTF8 (info.name, sizeof (info.name));
    info.flags = clap::audioPortIsMain;
    info.channel_count = (uint32_t) channelCount;
    // Only one and two channels have a port type; any other count reports none.
    info.port_type = channelCount == 2 ? clap::portStereo : channelCount == 1 ? clap::portMono : nullptr;
    // The port is paired with port 0 of the other direction when that exists, offering in-place
    // processing.
    info.in_place_pair = portCount (! isInput) > 0 ? 0 : clap::invalidId;
    return true;
}

uint32_t ClapPlugin::latencySamples() const
{
    // A negative processor latency is reported as 0.
    return processor != nullptr ? (uint32_t) std::max (0, processor->getLatencySamples()) : 0;
}

uint32_t ClapPlugin::tailSamples() const
{
    if (processor == nullptr)
        return 0;

    const auto seconds = processor->getTailLengthSeconds();
    // E.g. a 2.5 s tail at 44100 Hz gives 110250 samples; before the first activation the fixed
    // 48000 rate gives 120000.
    const auto samples = seconds * (sampleRate > 0.0 ? sampleRate : rateBeforeActivation);

    // NaN, zero and negative tails report 0; an infinite tail falls into the cap below.
    if (std::isnan (samples) || samples <= 0.0)
        return 0;

    // Long tails are capped at INT32_MAX; shorter ones round to the nearest sample.
    return samples >= (double) INT32_MAX ? (uint32_t) INT32_MAX : (uint32_t) std::lround (samples);
}

//==============================================================================
bool ClapPlugin::saveState (const clap::ostream& stream)
{
    if (processor == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation (block);
    // writeAll loops over partial writes; a state of zero bytes writes nothing and still succeeds.
    return writeAll (stream, block.getData(), block.getSize());
}

bool ClapPlugin::loadState (const clap::istream& stream)
{
    if (processor == nullptr)
        return false;

    juce::MemoryBlock block;

    // Read errors, streams longer than maxStateBytes and empty states fail before the processor
    // sees any bytes.
    if (! readAll (stream, block, maxStateBytes) || block.isEmpty())
        return false;

    // The processor alone decides what it takes: it checks the bytes before
    // anything parses them, and refuses what is not its own state.
    auto* loader = dynamic_cast<StateLoader*> (processor.get());

    // A processor that does not implement StateLoader cannot load state here.
    if (loader == nullptr)
        return false;

    {
        // The HostChange guard lives exactly as long as the load and ends on both the failing and
        // the succeeding path, before valuesChangedWholesale runs.
        const ClapParams::HostChange fromHost (*params);

        if (! loader->loadState (block.getData(), (int) block.getSize()))
            return false;
    }

    // Only a successful load announces that all values may have changed.
    params->valuesChangedWholesale();
    return true;
}

//==============================================================================
void ClapPlugin::onMainThread()
{
    // params is null before init or after a failed one; the message-loop callback likewise runs
    // only once initialised.
    if (params != nullptr)
        params->onMainThread();

    if (initialised)
        ClapMessageLoop::get().onMainThread (this);
}

const void* ClapPlugin::extension (const char* id) const
{
    // Each id maps to a static table shared by all instances; the tables reach the right instance
    // through the plugin pointer the host passes in.
    if (same (id, clap::extParams))
        return &paramsExtension;
    if (same (id, clap::extAudioPorts))
        return &audioPortsExtension;
    if (same (id, clap::extState))
        return &stateExtension;
    if (same (id, clap::extLatency))
        return &latencyExtension;
    if (same (id, clap::extTail))
        return &tailExtension;
    if (same (id, clap::extGui))
        return &guiExtension;
    if (same (id, clap::extTimerSupport))
        return &timerExtension;
   #if ! JUCE_WINDOWS
    // Windows hosts run a message loop that the framework's queue joins.
    if (same (id, clap::extPosixFdSupport))
        return &fdExtension;
   #endif

    // Unknown ids, and a null id, get null.
    return nullptr;
}

//==============================================================================
const clap::plugin_params ClapPlugin::paramsExtension {
    [] (const clap::plugin* p) { return self (p).params != nullptr ? self (p).params->count() : 0u; },
    [] (const clap::plugin* p, uint32_t index, clap::param_info* info)
    { return self (p).params != nullptr && info != nullptr && self (p).params->info (index, *info); },
    [] (const clap::plugin* p, clap::id paramId, double* value)
    { return self (p).params != nullptr && value != nullptr && self (p).params->value (paramId, *value); },
    [] (const clap::plugin* p, clap::id paramId, double value, char* buffer, uint32_t capacity)
    { return self (p).params != nullptr && self (p).params->valueToText (paramId, value, buffer, capacity); },
    [] (const clap::plugin* p, clap::id paramId, const char* text, double* value)
    { return self (p).params != nullptr && value != nullptr && self (p).params->textToValue (paramId, text, *value); },
    [] (const clap::plugin* p, const clap::input_events* in, const clap::output_events* out) { self (p).flush (in, out); }
};

// Null pointer arguments are refused before they are dereferenced, the same pattern that guards
// the pointer arguments in every table here.
const clap::plugin_audio_ports ClapPlugin::audioPortsExtension {
    [] (const clap::plugin* p, bool isInput) { return self (p).portCount (isInput); },
    [] (const clap::plugin* p, uint32_t index, bool isInput, clap::audio_port_info* info)
    { return info != nullptr && self (p).portInfo (index, isInput, *info); }
};

const clap::plugin_state ClapPlugin::stateExtension {
    [] (const clap::plugin* p, const clap::ostream* stream) { return stream != nullptr && self (p).saveState (*stream); },
    [] (const clap::plugin* p, const clap::istream* stream) { return stream != nullptr && self (p).loadState (*stream); }
};

const clap::plugin_latency ClapPlugin::latencyExtension { [] (const clap::plugin* p) { return self (p).latencySamples(); } };

const clap::plugin_tail ClapPlugin::tailExtension { [] (const clap::plugin* p) { return self (p).tailSamples(); } };

// Timer and file-descriptor callbacks go straight to the shared message loop, tagged with the
// instance they came to.
const clap::plugin_timer_support ClapPlugin::timerExtension {
    [] (const clap::plugin* p, clap::id timerId) { ClapMessageLoop::get().onTimer (&self (p), timerId); }
};

const clap::plugin_posix_fd_support ClapPlugin::fdExtension {
    [] (const clap::plugin* p, int fd, uint32_t) { ClapMessageLoop::get().onFd (&self (p), fd); }
};

namespace
{
    // Runs an editor call with the framework's message-thread rights; false
    // when the instance has no editor host (not initialised).
    template <typename Fn>
    bool withEditor (std::unique_ptr<ClapEditorHost>& editor, Fn&& fn)
    {
        // An uninitialised instance has no editor host, so every GUI call that needs it fails.
        if (editor == nullptr)
            return false;

        bool result = false;
        ClapMessageLoop::callWithMessageThreadRights ([&] { result = fn (*editor); });
        return result;
    }
} // namespace

// Every entry that touches the editor goes through withEditor; the entries for a transient parent
// and for a suggested title accept nothing.
const clap::plugin_gui ClapPlugin::guiExtension {
    [] (const clap::plugin* p, const char* api, bool floating)
    { return self (p).processor != nullptr && self (p).processor->hasEditor() && ClapEditorHost::isApiSupported (api, floating); },
    [] (const clap::plugin*, const char** api, bool* floating)
    {
        // The preferred api is the platform's native one, always embedded, never floating.
        if (api == nullptr || floating == nullptr)
            return false;

        *api = ClapEditorHost::nativeApi();
        *floating = false;
        return true;
    },
    [] (const clap::plugin* p, const char* api, bool floating)
    { return ClapEditorHost::isApiSupported (api, floating) && withEditor (self (p).editor, [] (auto& e) { return e.create(); }); },
    [] (const clap::plugin* p) { withEditor (self (p).editor, [] (auto& e) { e.destroy(); return true; }); },
    [] (const clap::plugin* p, double scale) { return withEditor (self (p).editor, [=] (auto& e) { return e.setScale (scale); }); },
    [] (const clap::plugin* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && withEditor (self (p).editor, [=] (auto& e) { return e.getSize (*width, *height); }); },
    [] (const clap::plugin* p) { return withEditor (self (p).editor, [] (auto& e) { return e.canResize(); }); },
    [] (const clap::plugin* p, clap::gui_resize_hints* hints)
    { return hints != nullptr && withEditor (self (p).editor, [=] (auto& e) { return e.getResizeHints (*hints); }); },
    [] (const clap::plugin* p, uint32_t* width, uint32_t* height)
    { return width != nullptr && height != nullptr && withEditor (self (p).editor, [=] (auto& e) { return e.adjustSize (*width, *height); }); },
    [] (const clap::plugin* p, uint32_t width, uint32_t height)
    { return withEditor (self (p).editor, [=] (auto& e) { return e.setSize (width, height); }); },
    [] (const clap::plugin* p, const clap::window* window)
    { return window != nullptr && withEditor (self (p).editor, [=] (auto& e) { return e.setParent (*window); }); },
    [] (const clap::plugin*, const clap::window*) { return false; }, // floating windows are not offered
    [] (const clap::plugin*, const char*) {},
    [] (const clap::plugin* p) { return withEditor (self (p).editor, [] (auto& e) { return e.show(); }); },
    [] (const clap::plugin* p) { return withEditor (self (p).editor, [] (auto& e) { return e.hide(); }); }
};
} // namespace vorla
