/*
 * Tests the processor's fixed identity, the bus layouts it accepts, how processBlock treats blocks
 * that are unprepared, empty, mono or wider than stereo, the prepare and process handshake across
 * threads, and how readParameters turns raw parameter values into a snapshot. Each test builds its
 * own VorlaProcessor and reaches the private inProcess flag, prepared flag and readParameters
 * through VorlaProcessorTestAccess. Buffers come from filledBuffer and fillWithSine, and allEqual
 * compares whole channels exactly, so results are checked bit for bit rather than within a
 * tolerance.
 */
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
using Access = VorlaProcessorTestAccess;
using Set = juce::AudioChannelSet;

// Used for every prepare below, except where a test changes the rate or block size on purpose.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// Accepts any bus layout, so blocks with one or four output channels can be tried.
struct AnyLayoutProcessor : VorlaProcessor
{
    // Skips the base layout check, so setPlayConfigDetails can set channel counts the plain
    // processor refuses. The layout rules themselves are covered by BusLayoutTest with a plain
    // VorlaProcessor.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};

// Gives every sample of every channel the same value, so a test can tell whether processBlock
// wrote to a channel by looking for any other value.
juce::AudioBuffer<float> filledBuffer (int channels, int samples, float value)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);

    return buffer;
}

// Sample i gets 0.5 * sin(0.05 * (offset + i)). Passing block * blockSize as the offset makes
// consecutive blocks one continuous sine; for example, block 2 of 256 samples starts at index 512.
void fillWithSine (juce::AudioBuffer<float>& buffer, int channel, int offset)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (channel, i, 0.5f * std::sin (0.05f * static_cast<float> (offset + i)));
}

// Compares exactly, so a channel counts as silent only if every sample is 0.0f. A zero-length
// buffer returns true.
bool allEqual (const juce::AudioBuffer<float>& buffer, int channel, float value)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != value)
            return false;

    return true;
}

// Pins what a host reads before playing: the name, a 30 second tail, no latency, no MIDI in or
// out, one program, an editor, the tree's "bypass" as the bypass parameter, and one stereo bus
// each way.
TEST (Processor, ReportsItsIdentity)
{
    VorlaProcessor processor;
    juce::MidiBuffer midi;

    EXPECT_EQ (processor.getName(), "vorla");
    EXPECT_EQ (processor.getTailLengthSeconds(), 30.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBypassParameter(), processor.parameters.getParameter ("bypass"));
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

// One input channel set and one output channel set, plus whether checkBusesLayoutSupported should
// accept the pair.
struct LayoutCase
{
    Set input;
    Set output;
    bool supported;
};

class BusLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P (BusLayoutTest, AcceptsMonoOrStereoIntoStereoOnly)
{
    const auto& c = GetParam();
    VorlaProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.input);
    layout.outputBuses.add (c.output);

    EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
        << c.input.getDescription() << " -> " << c.output.getDescription();
}

INSTANTIATE_TEST_SUITE_P (Layouts, BusLayoutTest, testing::Values (
    LayoutCase { Set::stereo(), Set::stereo(), true },
    LayoutCase { Set::mono(), Set::stereo(), true },
    LayoutCase { Set::stereo(), Set::mono(), false },
    LayoutCase { Set::mono(), Set::mono(), false },
    LayoutCase { Set::disabled(), Set::stereo(), false },
    LayoutCase { Set::stereo(), Set::disabled(), false },
    LayoutCase { Set::create5point1(), Set::create5point1(), false },
    LayoutCase { Set::stereo(), Set::quadraphonic(), false }));

// Covers both a processor never prepared and one released after preparing. In each case a block of
// 0.5 comes back as zeros on both channels.
TEST (ProcessBlock, ReturnsSilenceWhenNotPrepared)
{
    VorlaProcessor processor;
    juce::MidiBuffer midi;

    auto before = filledBuffer (2, blockSize, 0.5f);
    processor.processBlock (before, midi);
    EXPECT_TRUE (allEqual (before, 0, 0.0f) && allEqual (before, 1, 0.0f));

    processor.prepareToPlay (sampleRate, blockSize);
    processor.releaseResources();

    auto afterRelease = filledBuffer (2, blockSize, 0.5f);
    processor.processBlock (afterRelease, midi);
    EXPECT_TRUE (allEqual (afterRelease, 0, 0.0f) && allEqual (afterRelease, 1, 0.0f));
    // The flag must also be cleared on the early-out path; the handshake tests show prepareToPlay
    // waits while it is set.
    EXPECT_FALSE (Access::inProcess (processor).load());
}

// Zero, negative, NaN and infinite rates each leave the processor unable to run, so a full-scale
// block comes back silent.
TEST (ProcessBlock, ReturnsSilenceAfterAPrepareWithoutAUsableRate)
{
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        VorlaProcessor processor;
        juce::MidiBuffer midi;
        processor.prepareToPlay (rate, blockSize);

        auto buffer = filledBuffer (2, blockSize, 0.5f);
        processor.processBlock (buffer, midi);
        EXPECT_TRUE (allEqual (buffer, 0, 0.0f) && allEqual (buffer, 1, 0.0f)) << rate;
    }
}

// A zero-sample block must neither leave inProcess set nor clear prepared.
TEST (ProcessBlock, LeavesAnEmptyBlockAlone)
{
    VorlaProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);

    EXPECT_FALSE (Access::inProcess (processor).load());
    EXPECT_TRUE (Access::prepared (processor));
}

// With a single output channel the block is passed through unchanged whether or not the processor
// is prepared. The stereo cases above are zeroed when unprepared.
TEST (ProcessBlock, PassesABlockWithOneOutputChannelUnchanged)
{
    AnyLayoutProcessor processor;
    processor.setPlayConfigDetails (1, 1, sampleRate, blockSize);
    juce::MidiBuffer midi;

    auto unprepared = filledBuffer (1, blockSize, 0.5f);
    processor.processBlock (unprepared, midi);
    EXPECT_TRUE (allEqual (unprepared, 0, 0.5f));

    processor.prepareToPlay (sampleRate, blockSize);
    auto prepared = filledBuffer (1, blockSize, 0.5f);
    processor.processBlock (prepared, midi);
    EXPECT_TRUE (allEqual (prepared, 0, 0.5f));
}

// Channels 2 and 3 of a four-output block must be zeroed. Channels 0 and 1 are the engine's and
// are not checked here.
TEST (ProcessBlock, ClearsOutputChannelsBeyondTheStereoPair)
{
    AnyLayoutProcessor processor;
    processor.setPlayConfigDetails (2, 4, sampleRate, blockSize);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 4);
    processor.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    auto buffer = filledBuffer (4, blockSize, 0.5f);
    processor.processBlock (buffer, midi);

    EXPECT_TRUE (allEqual (buffer, 2, 0.0f));
    EXPECT_TRUE (allEqual (buffer, 3, 0.0f));
}

TEST (ProcessBlock, AMonoInputFeedsBothChannels)
{
    // The engine is deterministic: a mono input must sound exactly like the
    // same signal on both channels of a stereo input.
    VorlaProcessor mono, stereo;
    // Only this instance gets a one-channel input, so it must read channel 0 as its sole input.
    mono.setPlayConfigDetails (1, 2, sampleRate, blockSize);
    ASSERT_EQ (mono.getTotalNumInputChannels(), 1);

    mono.prepareToPlay (sampleRate, blockSize);
    stereo.prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    // Eight blocks of continuous sine make any difference carried from block to block fail the
    // comparison, not just a difference in the first block.
    for (int block = 0; block < 8; ++block)
    {
        // Channel 1 gets 0.9 so that, if the mono instance read it as input, its output would
        // differ from the stereo run.
        auto monoBuffer = filledBuffer (2, blockSize, 0.9f); // channel 1 holds junk
        auto stereoBuffer = filledBuffer (2, blockSize, 0.0f);
        fillWithSine (monoBuffer, 0, block * blockSize);
        fillWithSine (stereoBuffer, 0, block * blockSize);
        fillWithSine (stereoBuffer, 1, block * blockSize);

        mono.processBlock (monoBuffer, midi);
        stereo.processBlock (stereoBuffer, midi);

        // ASSERT_EQ stops at the first mismatch, so a failure reports one block, channel and
        // sample instead of thousands.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (monoBuffer.getSample (c, i), stereoBuffer.getSample (c, i)) << "block " << block << " channel " << c << " sample " << i;
    }
}

// Setting inProcess by hand makes a second prepareToPlay, on another thread, wait until the flag
// clears. While it waits, prepared is already false.
TEST (Handshake, PrepareWaitsForTheBlockInsideTheEngine)
{
    VorlaProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    // Stand in for a block that is inside the engine.
    Access::inProcess (processor) = true;

    std::atomic<bool> returned { false };
    std::thread host ([&] {
        processor.prepareToPlay (44100.0, 128);
        returned = true;
    });

    // Gives a prepare that did not wait 50 ms to return.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (returned.load());
    EXPECT_FALSE (Access::prepared (processor)); // a new block would already be turned away

    // Clearing the flag lets the waiting prepare finish, and join makes sure its result is visible
    // to the checks below.
    Access::inProcess (processor) = false;
    host.join();

    EXPECT_TRUE (returned.load());
    EXPECT_TRUE (Access::prepared (processor));
}

// An audio thread runs 512-sample sine blocks nonstop while this thread keeps re-preparing and
// sometimes releasing. Every output sample must stay finite, and inProcess must end false.
TEST (Handshake, SurvivesPreparesAndReleasesWhileBlocksRun)
{
    VorlaProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };

    std::thread audio ([&] {
        juce::MidiBuffer midi;
        auto buffer = filledBuffer (2, 512, 0.0f);

        for (int block = 0; ! stop.load(); ++block)
        {
            fillWithSine (buffer, 0, block * 512);
            fillWithSine (buffer, 1, block * 512);
            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
        }
    });

    // Block sizes both below and above the 512 samples the audio thread sends.
    for (int round = 0; round < 20; ++round)
    {
        // Rates alternate between 44100 and 96000 Hz. Rounds 0, 3, 6 and so on use 64 samples; the
        // rest use 1024.
        processor.prepareToPlay (round % 2 == 0 ? 44100.0 : 96000.0, round % 3 == 0 ? 64 : 1024);

        // Rounds 4, 9, 14 and 19 also release, so some blocks arrive while the processor is
        // unprepared.
        if (round % 5 == 4)
            processor.releaseResources();
    }

    // The audio loop checks stop only before each block, so join waits for the block in progress
    // to finish.
    stop = true;
    audio.join();

    EXPECT_TRUE (finite.load());
    EXPECT_FALSE (Access::inProcess (processor).load());
}

class ReadParametersTest : public testing::Test
{
protected:
    // Writes the atomic raw value directly, bypassing normalisation and range, so tests can feed a
    // choice index outside its range.
    void setRaw (const char* id, float value) { *processor.parameters.getRawParameterValue (id) = value; }
    vorla::ParameterSnapshot read() const { return Access::readParameters (processor); }

    VorlaProcessor processor;
};

// Gives each float parameter a distinct value (100, 101, 102, and so on, in layout order), then
// expects each field to hold its own. This catches two parameters wired to one field.
TEST_F (ReadParametersTest, EveryFloatParameterLandsInItsOwnField)
{
    float value = 100.0f;
    // Entries whose field.value is null are skipped in both loops.
    for (const auto* p : vorla::parameterLayout)
        if (p->field.value != nullptr)
            setRaw (p->id, value++);

    const auto snapshot = read();

    value = 100.0f;
    for (const auto* p : vorla::parameterLayout)
        if (p->field.value != nullptr)
            EXPECT_EQ (snapshot.*(p->field.value), value++) << p->id;
}

// Default raw values must give interval 2, mode 0, bypass off, and the snapshot type's own
// defaults. Small tolerances allow for float conversions.
TEST_F (ReadParametersTest, DefaultsGiveTheDefaultSnapshot)
{
    const auto snapshot = read();
    const vorla::ParameterSnapshot defaults;

    EXPECT_EQ (snapshot.interval, 2);
    EXPECT_EQ (snapshot.mode, 0);
    EXPECT_FALSE (snapshot.bypass);
    EXPECT_NEAR (snapshot.decay, defaults.decay, 1.0e-5f);
    EXPECT_NEAR (snapshot.rate, defaults.rate, 1.0e-6f);
    EXPECT_EQ (snapshot.hazehighcut, defaults.hazehighcut);
}

struct IndexCase
{
    const char* id;
    float raw;
    int32_t expected;
};

class ChoiceRoundingTest : public ReadParametersTest, public testing::WithParamInterface<IndexCase> {};

// Raw indices round half to even, then clamp. For interval: 0.5 gives 0, 1.5 gives 2, 2.5 gives 2,
// 7 gives 2 and -1 gives 0. For mode: 3.6 rounds to 4 and clamps to 3, and 9 gives 3.
TEST_P (ChoiceRoundingTest, RoundsHalvesToEvenAndClamps)
{
    const auto& c = GetParam();
    setRaw (c.id, c.raw);
    const auto snapshot = read();
    // Only "interval" and "mode" appear as ids, so any id other than "interval" reads the mode
    // field.
    EXPECT_EQ (std::string (c.id) == "interval" ? snapshot.interval : snapshot.mode, c.expected) << c.id << " " << c.raw;
}

INSTANTIATE_TEST_SUITE_P (Indices, ChoiceRoundingTest, testing::Values (
    IndexCase { "interval", 2.5f, 2 },
    IndexCase { "interval", 0.5f, 0 },
    IndexCase { "interval", 1.5f, 2 },
    IndexCase { "interval", -1.0f, 0 },
    IndexCase { "interval", 7.0f, 2 },
    IndexCase { "mode", 3.6f, 3 },
    IndexCase { "mode", -0.4f, 0 },
    IndexCase { "mode", 2.5f, 2 },
    IndexCase { "mode", 1.4f, 1 },
    IndexCase { "mode", 9.0f, 3 }));

// setValue takes a normalised position: 0.5 counts as bypassed and 0.49 does not.
TEST_F (ReadParametersTest, BypassFromHalfwayUp)
{
    auto* bypass = processor.getBypassParameter();

    bypass->setValue (0.5f);
    EXPECT_TRUE (read().bypass);

    bypass->setValue (0.49f);
    EXPECT_FALSE (read().bypass);
}
} // namespace
