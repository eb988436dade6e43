// The wrapper's parts in-process, around a processor made here: what the
// editor's gestures turn into, the lock-free queue under contention, and the
// stream loops.

#include "ClapParams.h"
#include "ClapStreams.h"
#include "MpscQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{
// A host that records what the parameter side asks of it.
struct RecordingHost
{
    // host_data points back at this recorder, so the capture-free callbacks find their counters
    // through self(); the recorder must not move once built.
    RecordingHost()
    {
        host.clap_version = clap::abiVersion;
        host.host_data = this;
        host.name = "unit";
        host.version = "1";
        // Only the params extension is offered; any other id gets nullptr.
        host.get_extension = [] (const clap::host*, const char* id) -> const void*
        {
            // One static table serves every recorder; each callback reaches its own counters
            // through the host pointer it is given.
            static const clap::host_params params {
                [] (const clap::host* h, uint32_t flags) { self (h).rescans |= flags; },
                [] (const clap::host*, clap::id, uint32_t) {},
                [] (const clap::host* h) { ++self (h).flushRequests; }
            };
            return std::strcmp (id, clap::extParams) == 0 ? &params : nullptr;
        };
        host.request_restart = [] (const clap::host*) {};
        host.request_process = [] (const clap::host*) {};
        host.request_callback = [] (const clap::host* h) { ++self (h).callbacks; };
    }

    static RecordingHost& self (const clap::host* h) { return *static_cast<RecordingHost*> (h->host_data); }

    clap::host host {};
    std::atomic<int> flushRequests { 0 }, callbacks { 0 };
    std::atomic<uint32_t> rescans { 0 };
};

struct Collected
{
    uint16_t type;
    clap::id id;
    double value;
};

// Collects what drainTo pushes, in order; the push callback always accepts, and any event that is
// not a value is read with the gesture layout.
std::vector<Collected> drain (vorla::ClapParams& params)
{
    std::vector<Collected> result;
    clap::output_events out { &result, [] (const clap::output_events* list, const clap::event_header* e)
    {
        auto& r = *static_cast<std::vector<Collected>*> (list->ctx);

        if (e->type == clap::eventParamValue)
        {
            auto* v = reinterpret_cast<const clap::event_param_value*> (e);
            r.push_back ({ e->type, v->param_id, v->value });
        }
        else
        {
            r.push_back ({ e->type, reinterpret_cast<const clap::event_param_gesture*> (e)->param_id, 0.0 });
        }

        return true;
    } };

    params.drainTo (&out);
    return result;
}

// Member order matters: the framework is set up before the processor is made, and params, built
// last from the processor and the recorder's host, is destroyed before either of them.
class ClapParamsTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioProcessor> processor { createPluginFilter() };
    RecordingHost recorder;
    vorla::ClapParams params { *processor, recorder.host };

    // A missing id throws, failing the test with the id as message.
    juce::RangedAudioParameter& parameter (const char* id)
    {
        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
                return *ranged;

        throw std::runtime_error (id);
    }
};
} // namespace

// One drag brackets two value changes in a gesture; the host must receive begin, both values and
// end, in that order and all under decay's id, while only one flush is requested until the queue
// is drained.
TEST_F (ClapParamsTest, AnEditorGestureReachesTheHostInOrder)
{
    auto& decay = parameter ("decay");

    // What an editor control does for one drag.
    decay.beginChangeGesture();
    decay.setValueNotifyingHost (decay.convertTo0to1 (6.0f));
    decay.setValueNotifyingHost (decay.convertTo0to1 (8.0f));
    decay.endChangeGesture();

    EXPECT_EQ (recorder.flushRequests.load(), 1) << "one request until the host has flushed";

    const auto events = drain (params);
    const auto id = vorla::ClapParams::idFor ("decay");
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0].type, clap::eventParamGestureBegin);
    EXPECT_EQ (events[1].type, clap::eventParamValue);
    // Values go out in the parameter's own unit, seconds here, not as 0..1; the tolerance absorbs
    // the float round trip through convertTo0to1.
    EXPECT_NEAR (events[1].value, 6.0, 1e-4);
    EXPECT_NEAR (events[2].value, 8.0, 1e-4);
    EXPECT_EQ (events[3].type, clap::eventParamGestureEnd);

    for (auto& e : events)
        EXPECT_EQ (e.id, id);

    decay.setValueNotifyingHost (0.1f);
    EXPECT_EQ (recorder.flushRequests.load(), 2) << "a new request after the flush";
}

// Index 2 of the choice parameter must arrive as exactly 2.0, not as its normalised position.
TEST_F (ClapParamsTest, ChoicesGoOutAsPlainIndices)
{
    auto& mode = parameter ("mode");
    mode.setValueNotifyingHost (mode.convertTo0to1 (2.0f));
    const auto events = drain (params);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].value, 2.0);
}

TEST_F (ClapParamsTest, HostChangesAreNotEchoed)
{
    clap::event_param_value change {};
    change.header = { sizeof (change), 0, clap::coreEventSpace, clap::eventParamValue, 0 };
    change.param_id = vorla::ClapParams::idFor ("mix");
    change.value = 0.25;
    // A value that came from the host sets the parameter but must neither queue an outgoing event
    // nor ask for a flush.
    params.apply (change.header);

    EXPECT_FLOAT_EQ (parameter ("mix").convertFrom0to1 (parameter ("mix").getValue()), 0.25f);
    EXPECT_TRUE (drain (params).empty());
    EXPECT_EQ (recorder.flushRequests.load(), 0);
}

// Once this thread is marked as the audio thread, a change made on it is queued without calling
// request_flush.
TEST_F (ClapParamsTest, NoFlushRequestFromTheAudioThread)
{
    params.setAudioThread(); // this thread now processes
    parameter ("width").setValueNotifyingHost (0.2f);
    EXPECT_EQ (recorder.flushRequests.load(), 0);
    EXPECT_EQ (drain (params).size(), 1u) << "it leaves with the next block instead";
}

// Restoring state reports changed parameter info; the plug-in only requests a callback then, and
// the rescan with paramRescanValues is sent from onMainThread.
TEST_F (ClapParamsTest, WholesaleChangesAskForARescanOnTheMainThread)
{
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    processor->setStateInformation (state.getData(), (int) state.getSize()); // reports changed parameter info

    EXPECT_EQ (recorder.callbacks.load(), 1);
    EXPECT_EQ (recorder.rescans.load(), 0u);
    params.onMainThread();
    EXPECT_NE (recorder.rescans.load() & clap::paramRescanValues, 0u);
}

//==============================================================================
TEST (MpscQueue, ManyProducersLoseAndReorderNothing)
{
    struct Item
    {
        uint32_t producer = 0, sequence = 0;
    };

    vorla::MpscQueue<Item, 256> queue;
    // 80000 items through 256 slots: producers spin on a full queue, so the ring wraps many times
    // under contention.
    constexpr uint32_t producers = 4, perProducer = 20000;
    std::vector<std::thread> threads;

    for (uint32_t p = 0; p < producers; ++p)
        threads.emplace_back ([&queue, p]
        {
            for (uint32_t i = 0; i < perProducer; ++i)
                while (! queue.push ({ p, i }))
                    std::this_thread::yield();
        });

    // next[p] is the sequence expected from producer p; interleaving across producers is allowed,
    // but within one producer any gap, repeat or swap fails.
    std::vector<uint32_t> next (producers, 0);
    uint32_t received = 0;

    while (received < producers * perProducer)
    {
        Item item;

        if (! queue.pop (item))
        {
            std::this_thread::yield();
            continue;
        }

        ASSERT_EQ (item.sequence, next[item.producer]) << "producer " << item.producer;
        ++next[item.producer];
        ++received;
    }

    for (auto& t : threads)
        t.join();

    Item left;
    EXPECT_FALSE (queue.pop (left));
}

// Four slots hold exactly four items; the fifth push is refused until a pop, which returns the
// oldest, frees one.
TEST (MpscQueue, AFullQueueRefuses)
{
    vorla::MpscQueue<int, 4> queue;

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (queue.push (i));

    EXPECT_FALSE (queue.push (4));
    int v = -1;
    EXPECT_TRUE (queue.pop (v));
    EXPECT_EQ (v, 0);
    EXPECT_TRUE (queue.push (4));
}

//==============================================================================
namespace
{
// Scripted write results: each call takes the next answer, 0 once the script runs out; positive
// answers are capped at the size asked, which makes short writes, while 0 and negatives pass
// through unchanged.
struct ScriptedStream
{
    std::vector<int64_t> answers; // what each call returns (capped to the size asked)
    size_t call = 0;
    std::string data;

    int64_t next (uint64_t size)
    {
        const auto answer = call < answers.size() ? answers[call++] : 0;
        return answer > 0 ? std::min<int64_t> (answer, (int64_t) size) : answer;
    }
};
} // namespace

TEST (ClapStreams, WritesLoopOverShortWritesAndStopOnErrors)
{
    struct Case
    {
        const char* name;
        std::vector<int64_t> answers;
        bool ok;
    };

    // Ten 1-byte writes and 3+5+2 both reach 10 bytes; 4 then -1 is an error, and 4 then 0 is a
    // stall that must end the loop as a failure.
    const Case cases[] = {
        { "one by one", std::vector<int64_t> (10, 1), true },
        { "uneven", { 3, 5, 2 }, true },
        { "error midway", { 4, -1 }, false },
        { "no progress", { 4, 0 }, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedStream script { c.answers };
        clap::ostream stream { &script, [] (const clap::ostream* s, const void* data, uint64_t size) -> int64_t
        {
            auto& sc = *static_cast<ScriptedStream*> (s->ctx);
            auto n = sc.next (size);

            if (n > 0)
                sc.data.append (static_cast<const char*> (data), (size_t) n);

            return n;
        } };

        EXPECT_EQ (vorla::writeAll (stream, "0123456789", 10), c.ok);

        if (c.ok)
            EXPECT_EQ (script.data, "0123456789");
    }

    // The callback ignores the script and claims one byte more than asked; writeAll must treat
    // that as failure.
    ScriptedStream liar { { 50 } };
    clap::ostream claimsTooMuch { &liar, [] (const clap::ostream*, const void*, uint64_t size) -> int64_t { return (int64_t) size + 1; } };
    EXPECT_FALSE (vorla::writeAll (claimsTooMuch, "abc", 3));
}

TEST (ClapStreams, ReadsLoopUntilTheEndAndRefuseErrorsAndExcess)
{
    // chunk caps the bytes per read; failAtEnd makes the end of the text return -1 instead of 0.
    struct Source
    {
        std::string text;
        size_t position = 0, chunk = 1;
        bool failAtEnd = false;
    };

    auto read = [] (const clap::istream* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& src = *static_cast<Source*> (s->ctx);
        // Bytes handed out are the least of the size asked, the chunk and what is left, e.g. 4,
        // then 2, then 0 for abcdef in chunks of 4.
        auto n = std::min<size_t> ({ (size_t) size, src.chunk, src.text.size() - src.position });

        if (n == 0)
            return src.failAtEnd ? -1 : 0;

        std::memcpy (buffer, src.text.data() + src.position, n);
        src.position += n;
        return (int64_t) n;
    };

    Source oneByOne { std::string (10000, 'a'), 0, 1 };
    clap::istream stream { &oneByOne, read };
    juce::MemoryBlock block;
    EXPECT_TRUE (vorla::readAll (stream, block, 1 << 20));
    EXPECT_EQ (block.getSize(), 10000u);

    // Reads 4, then 2, then -1: the error fails readAll even though data came first.
    Source failing { "abcdef", 0, 4, true };
    clap::istream failingStream { &failing, read };
    juce::MemoryBlock partial;
    EXPECT_FALSE (vorla::readAll (failingStream, partial, 1 << 20));

    // 5000 bytes against a limit of 4999 must be refused as excess.
    Source big { std::string (5000, 'b'), 0, 4096 };
    clap::istream bigStream { &big, read };
    juce::MemoryBlock limited;
    EXPECT_FALSE (vorla::readAll (bigStream, limited, 4999));
}
