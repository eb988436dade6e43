#pragma once

#include "ClapAbi.h"
#include "MpscQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vorla
{
// The processor's parameters as the host sees them: stable 32-bit ids hashed
// from the parameter id strings, plain values (the framework's are
// normalised), value texts both ways, host events applied to the parameters,
// and the editor's gestures queued for the host.
class ClapParams : private juce::AudioProcessorListener
{
public:
    ClapParams (juce::AudioProcessor& processor, const clap::host& host);
    ~ClapParams() override;

    // The id of a parameter id string; the same on every build and machine.
    static clap::id idFor (const juce::String& parameterId);

    uint32_t count() const { return (uint32_t) entries.size(); }
    bool info (uint32_t index, clap::param_info& out) const;
    bool value (clap::id paramId, double& out) const;
    bool valueToText (clap::id paramId, double plain, char* buffer, uint32_t capacity) const;
    bool textToValue (clap::id paramId, const char* text, double& out) const;

    // Applies a PARAM_VALUE event; ignores any other event, unknown ids and
    // values that are not finite. Audio thread (inside process or flush) or
    // main thread (flush while inactive); allocates nothing.
    void apply (const clap::event_header& event);
    // Sends the queued editor gestures and values to the host, in order.
    void drainTo (const clap::output_events* out);

    // While one is alive, parameter changes made on this thread come from the
    // host and are not sent back to it.
    class HostChange
    {
    public:
        explicit HostChange (ClapParams& p);
        ~HostChange();

    private:
        std::atomic<std::thread::id>& slot;
        std::thread::id previous;
    };

    // The thread that runs process, so the queue knows when not to ask the
    // host for a flush (that request is not allowed from the audio thread).
    void setAudioThread() { audioThread.store (std::this_thread::get_id(), std::memory_order_relaxed); }
    // Main-thread follow-up of changes reported off the main thread.
    void onMainThread();
    // Main thread: every value may have changed (a state was loaded).
    void valuesChangedWholesale();

private:
    enum class Kind : uint8_t
    {
        floating,
        integer,
        choice,
        boolean,
        other
    };

    struct Entry
    {
        juce::AudioProcessorParameter* parameter;
        juce::RangedAudioParameter* ranged; // null for a parameter without a range
        Kind kind;
        clap::id id;
        uint32_t flags;
        double min, max;
    };

    struct Outgoing
    {
        uint16_t type = 0;
        uint32_t index = 0;
        float normalised = 0.0f;
    };

    const Entry* find (clap::id paramId) const noexcept;
    double toPlain (const Entry& e, float normalised) const noexcept;
    float toNormalised (const Entry& e, double plain) const noexcept;
    double currentPlain (const Entry& e) const noexcept;
    bool changeIsFromHost() const noexcept;
    void queue (uint16_t type, int index, float normalised);

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    juce::AudioProcessor& processor;
    const clap::host& host;
    const clap::host_params* hostParams = nullptr;

    std::vector<Entry> entries;                          // in the processor's order
    std::vector<std::pair<clap::id, uint32_t>> byId;     // sorted by id

    MpscQueue<Outgoing, 2048> outgoing;
    std::atomic<bool> flushRequested { false };
    std::atomic<bool> rescanPending { false };
    std::atomic<std::thread::id> audioThread {};
    std::atomic<std::thread::id> audioSideHostChange {}, mainSideHostChange {};
    std::thread::id mainThread;
};
} // namespace vorla
