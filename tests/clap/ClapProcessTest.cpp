// Processing through vorla.clap: parameter events at their sample, buffer
// layouts a host may hand over, and an audio thread that never allocates.

#include "ClapTestSupport.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <optional>

using namespace claptest;
using claphost::AudioBlock;
using claphost::EventCollector;
using claphost::EventList;

namespace
{
// Renders `blocks` blocks of a sine through a fresh instance; `events` adds
// the events of one block, and `split` lets the host cut a block in two.
struct Render
{
    uint32_t frames = 256;
    int blocks = 6;
    // Called with the block index to add that block's events; by default no events are added and
    // no block is cut.
    std::function<void (int block, EventList&)> events = [] (int, EventList&) {};
    // Returns the frame at which block b is cut in two; 0 means no cut.
    std::function<uint32_t (int block)> split = [] (int) { return 0u; };
    uint32_t inChannels = 2;
    bool inPlace = false;

    std::vector<float> run() const
    {
        // Each run builds a fresh instance, so two runs with equal settings start from the same
        // state and can be compared sample for sample.
        Instance instance;
        instance.activateAndStart (frames);
        std::vector<float> rendered;
        double phase = 0.0;

        for (int b = 0; b < blocks; ++b)
        {
            AudioBlock whole (inChannels, 2, frames);
            whole.inPlace = inPlace;
            claphost::fillSine (whole, 330.0, sampleRate, phase, 0.4f);
            EventList in;
            events (b, in);
            EventCollector out;

            // With a cut at 100 in a 256-frame block, the first call gets frames 0–99 and the
            // second gets frames 100–255.
            if (const auto at = split (b); at > 0)
            {
                // The host's own split: two calls, the block's events moved to the second.
                AudioBlock first (inChannels, 2, at), second (inChannels, 2, frames - at);

                for (uint32_t c = 0; c < inChannels; ++c)
                {
                    std::copy (whole.in[c].begin(), whole.in[c].begin() + at, first.in[c].begin());
                    std::copy (whole.in[c].begin() + at, whole.in[c].end(), second.in[c].begin());
                }

                EventList moved;
                // events is called again into a separate list because in holds positions relative
                // to the whole block.
                events (b, moved);
                EventList shifted;

                // Every event this helper makes is a value at `at`: re-add it at 0.
                for (uint32_t i = 0; i < moved.size(); ++i)
                {
                    auto* e = reinterpret_cast<const clap::event_param_value*> (moved.get()->get (moved.get(), i));
                    shifted.addParamValue (0, e->param_id, e->value);
                }

                // The first part gets no events, and out gathers the output events of both calls.
                EXPECT_EQ (instance.plugin.process (first, {}, out), clap::processContinue);
                EXPECT_EQ (instance.plugin.process (second, shifted, out), clap::processContinue);

                for (int c = 0; c < 2; ++c)
                {
                    // Both halves are copied back into whole.out, so the recording below reads the
                    // same buffer as the unsplit path.
                    std::copy (first.out[c].begin(), first.out[c].end(), whole.out[c].begin());
                    std::copy (second.out[c].begin(), second.out[c].end(), whole.out[c].begin() + at);
                }
            }
            else
            {
                EXPECT_EQ (instance.plugin.process (whole, in, out), clap::processContinue);
            }

            // No channel is claimed constant, whatever the host left there.
            for (const auto mask : instance.plugin.outputConstantMasks)
                EXPECT_EQ (mask, 0u);

            // Frames are stored interleaved, left then right, so frame i of block b sits at
            // (b*frames + i)*2.
            for (uint32_t i = 0; i < frames; ++i)
                for (int c = 0; c < 2; ++c)
                    rendered.push_back (whole.out[c][i]);
        }

        return rendered;
    }
};

// Block 4 at sample 100 lies inside the 6 rendered blocks and the 256 frames, so the event lands
// mid-run and mid-block.
constexpr int eventBlock = 4;
constexpr uint32_t eventSample = 100;
} // namespace

//==============================================================================
TEST (ClapProcess, ParameterEventsTakeEffectAtTheirSample)
{
    struct Case
    {
        const char* id;
        double value;
    };

    for (auto [paramId, value] : { Case { "mix", 1.0 }, Case { "bypass", 1.0 }, Case { "tint", -1.0 } })
    {
        SCOPED_TRACE (paramId);
        const auto id = idOf (paramId);

        Render plain;
        Render withEvent;
        withEvent.events = [=] (int b, EventList& in)
        {
            if (b == eventBlock)
                in.addParamValue (eventSample, id, value);
        };
        // The copy keeps the same events lambda and adds a cut exactly at the event's sample.
        Render hostSplit = withEvent;
        hostSplit.split = [] (int b) { return b == eventBlock ? eventSample : 0u; };

        const auto a = plain.run(), b = withEvent.run(), c = hostSplit.run();
        // (4*256 + 100)*2 = 2248 interleaved values come before the event's frame.
        const size_t eventIndex = (size_t) (eventBlock * 256 + eventSample) * 2;

        // Up to the event's sample nothing changed; after it the change is
        // heard; and the result is that of a host that split the block itself.
        EXPECT_TRUE (std::equal (a.begin(), a.begin() + (long) eventIndex, b.begin()));
        // Both renders have the same length, so this fails only if every sample equals the plain
        // render.
        EXPECT_FALSE (std::equal (a.begin(), a.end(), b.begin()));
        EXPECT_TRUE (b == c) << "a split of the wrapper's own differs from the host's";
    }
}

TEST (ClapProcess, InPlaceAndSeparateBuffersSoundAlike)
{
    Render separate;
    Render inPlace;
    inPlace.inPlace = true;
    const auto a = separate.run();
    EXPECT_TRUE (a == inPlace.run());
    // The input is a 0.4 sine, so a peak above 0.01 rules out two equally silent renders passing.
    EXPECT_GT (*std::max_element (a.begin(), a.end()), 0.01f) << "the input is heard";
}

TEST (ClapProcess, MonoInputFeedsBothChannels)
{
    Render stereo;
    Render mono;
    // Only one input channel is filled and passed, yet the output must match the stereo render
    // sample for sample.
    mono.inChannels = 1;
    EXPECT_TRUE (stereo.run() == mono.run());
}

TEST (ClapProcess, AnyBlockSizeUpToTheMaximum)
{
    for (uint32_t frames : { 1u, 7u, 64u, maxFrames })
    {
        SCOPED_TRACE (frames);
        Instance instance;
        instance.activateAndStart();
        AudioBlock block (2, 2, frames);
        double phase = 0.0;
        double energy = 0.0;

        // 2048/frames + 1 blocks cover at least 2048 frames at any size: 2049 blocks of 1 frame,
        // 293 of 7, and 33 of 64.
        for (int i = 0; i < 2048 / (int) frames + 1; ++i)
        {
            claphost::fillSine (block, 440.0, sampleRate, phase);
            EventCollector out;
            ASSERT_EQ (instance.plugin.process (block, {}, out), clap::processContinue);
            ASSERT_TRUE (claphost::allFinite (block));
            energy += claphost::rms (block.out[0]);
        }

        // The sum of the per-block left-channel RMS values must be above 0, so sound came through
        // at this size.
        EXPECT_GT (energy, 0.0);
    }
}

TEST (ClapProcess, UnusualBufferLayoutsAreSurvived)
{
    Instance instance;
    auto& p = instance.plugin;
    instance.activateAndStart (128);
    // The raw plug-in is called directly, so each layout reaches process exactly as built here.
    auto* raw = p.raw();

    // spare is the only channel of the mono output, and both inputs hold a constant 0.5.
    std::vector<float> left (128, 0.5f), right (128, 0.5f), spare (128, 0.0f);
    float* stereoPointers[] = { left.data(), right.data() };
    float* monoPointers[] = { spare.data() };
    // The fields are the 32-bit and 64-bit channel arrays, the channel count, the latency and the
    // constant mask; noData claims two channels but has neither array.
    clap::audio_buffer stereo { stereoPointers, nullptr, 2, 0, 0 };
    clap::audio_buffer mono { monoPointers, nullptr, 1, 0, 0 };
    clap::audio_buffer noData { nullptr, nullptr, 2, 0, 0 };
    clap::event_transport transport {};
    // The header fields are size, time, event space, type and flags; the transport reports playing
    // at 120 BPM.
    transport.header = { sizeof (transport), 0, clap::coreEventSpace, clap::eventTransport, 0 };
    transport.flags = clap::transportHasTempo | clap::transportIsPlaying;
    transport.tempo = 120.0;

    struct Layout
    {
        const char* name;
        const clap::audio_buffer* in;
        uint32_t inCount;
        clap::audio_buffer* out;
        uint32_t outCount;
        int32_t expected;
    };

    const Layout layouts[] = {
        { "no input port", nullptr, 0, &stereo, 1, clap::processContinue },
        { "mono output", &stereo, 1, &mono, 1, clap::processContinue },
        { "no output port", &stereo, 1, nullptr, 0, clap::processContinue },
        { "output without data", &stereo, 1, &noData, 1, clap::processError },
    };

    for (auto& layout : layouts)
    {
        SCOPED_TRACE (layout.name);
        clap::process block {};
        // -1 marks the steady time as unknown in CLAP.
        block.steady_time = -1;
        block.frames_count = 128;
        block.transport = &transport;
        block.audio_inputs = layout.in;
        block.audio_inputs_count = layout.inCount;
        block.audio_outputs = layout.out;
        block.audio_outputs_count = layout.outCount;
        EventList none;
        block.in_events = none.get();
        // Starts at -1, which matches neither expected status, so a call that never ran still
        // fails the check.
        int32_t status = -1;
        p.onAudioThread ([&] { status = raw->process (raw, &block); });
        EXPECT_EQ (status, layout.expected);

        for (auto s : spare)
            EXPECT_TRUE (std::isfinite (s));
    }
}

//==============================================================================
namespace
{
// A count follows the thread it lives on: this one lives on the host's audio
// thread, from construction until destruction.
class AudioThreadAllocations
{
public:
    // The counter is created on the audio thread, so it counts the allocations made there and not
    // those of the test thread.
    explicit AudioThreadAllocations (claphost::Plugin& p) : plugin (p)
    {
        plugin.onAudioThread ([this] { heap.emplace(); });
    }

    // Destroyed on the same thread it was created on.
    ~AudioThreadAllocations()
    {
        plugin.onAudioThread ([this] { heap.reset(); });
    }

    int64_t allocations() const
    {
        int64_t n = 0;
        // Read on the audio thread too; heap holds a value from construction until destruction.
        plugin.onAudioThread ([&] { n = heap->count().allocations; });
        return n;
    }

private:
    claphost::Plugin& plugin;
    std::optional<vorla::testing::ScopedAllocationCount> heap;
};
} // namespace

TEST (ClapProcess, TheAudioThreadAllocatesNothing)
{
    if (! vorla::testing::ScopedAllocationCount::available())
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";

    Instance instance;
    auto& p = instance.plugin;
    // Activation happens before the counter exists, so whatever it sets up is not counted.
    ASSERT_TRUE (p.activate (sampleRate, 1, maxFrames));

    AudioBlock block (2, 2, maxFrames);
    double phase = 0.0;
    // All 40 event lists, four events each, are built before counting starts, so their own memory
    // stays out of the count.
    std::vector<EventList> events (40);

    for (size_t i = 0; i < events.size(); ++i)
    {
        // Across the blocks, mix rises from 0 to 0.39, mode cycles through 0–3, bypass toggles and
        // decay climbs from 1.0 to 4.9, so every block changes all four.
        events[i].addParamValue (3, idOf ("mix"), 0.01 * (double) i);
        events[i].addParamValue (200, idOf ("mode"), (double) (i % 4));
        events[i].addParamValue (201, idOf ("bypass"), (double) (i % 2));
        events[i].addParamValue (400, idOf ("decay"), 1.0 + 0.1 * (double) i);
    }

    // out is made before counting starts and is reused by every block.
    EventCollector out;
    // Counting starts after activation and before startProcessing, so the start, 40 process calls,
    // a flush, a reset and the stop all fall inside the window.
    const AudioThreadAllocations heap (p);
    ASSERT_TRUE (p.startProcessing());

    for (auto& in : events)
    {
        claphost::fillSine (block, 220.0, sampleRate, phase);
        ASSERT_EQ (p.process (block, in, out), clap::processContinue);
    }

    // flush reuses the first block's events to send parameter changes outside process.
    p.flush (events.front(), out);
    p.reset();
    p.stopProcessing();
    // Read while the counter still exists; it is destroyed at the end of the test.
    EXPECT_EQ (heap.allocations(), 0);
}
