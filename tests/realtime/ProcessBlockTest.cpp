// processBlock on the audio thread: no call into the heap in any mode, interval,
// block size or parameter movement, and the floating-point control register is
// handed back as it was found.

#include "processor/VorlaProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>
#include <xmmintrin.h>

namespace
{
using vorla::testing::AllocationCount;
using vorla::testing::ScopedAllocationCount;

constexpr int preparedBlockSize = 512;
const int blockSizes[] = { 1, 2, 3, 7, 29, 31, 32, 33, 64, 100, 255, 256, 480, 511, 512, 513, 1000, 1024, 2048, 4095, 4096 };

class ProcessBlockRealtime : public testing::Test
{
protected:
    void setNormalised (const char* id, float value)
    {
        processor.parameters.getParameter (id)->setValueNotifyingHost (value);
    }

    void setChoice (const char* id, int index, int numChoices)
    {
        setNormalised (id, static_cast<float> (index) / static_cast<float> (numChoices - 1));
    }

    // Every float parameter to a new random position: every ramp restarts.
    void sweepParameters()
    {
        for (const auto* p : vorla::parameterLayout)
            if (p->field.value != nullptr)
                setNormalised (p->id, std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
    }

    // Modules that start at 0 by default are switched on, so their paths run too.
    void activateEveryModule()
    {
        for (const auto* p : { &vorla::params::choir, &vorla::params::bloom, &vorla::params::feed, &vorla::params::breathe, &vorla::params::burn })
            setNormalised (p->id, 1.0f);
    }

    // One block of noise through processBlock; returns what the heap saw meanwhile.
    AllocationCount processNoise (int numSamples, float level = 0.5f)
    {
        buffer.setSize (2, numSamples, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, level * std::uniform_real_distribution<float> (-1.0f, 1.0f) (random));

        const ScopedAllocationCount heap;
        processor.processBlock (buffer, midi);
        return heap.count();
    }

    VorlaProcessor processor;
    // Room for the largest block, so that setSize never allocates between blocks either.
    juce::AudioBuffer<float> buffer { 2, 4096 };
    juce::MidiBuffer midi;
    std::mt19937 random { 0x72746d65 };
};

std::string describe (const AllocationCount& c)
{
    return std::to_string (c.allocations) + " allocations, " + std::to_string (c.deallocations) + " deallocations";
}
} // namespace

// The compiler may drop an allocation whose memory nobody looks at.
template <typename T>
void keep (T* p)
{
    asm volatile ("" : : "r"(p) : "memory");
}

// The zero counts below mean something only if the counter sees every way in.
TEST (AllocationCounter, SeesEveryWayIntoTheHeap)
{
    const ScopedAllocationCount heap;
    {
        std::vector<float> v (100);
        keep (v.data());
        auto* aligned = new (std::align_val_t (64)) float[16];
        keep (aligned);
        // The matching form: a plain delete[] would hand an aligned block to free (Windows keeps them apart).
        ::operator delete[] (aligned, std::align_val_t (64));
        void* p = std::malloc (10);
        keep (p);
        p = std::realloc (p, 1000);
        keep (p);
        std::free (p);
        void* q = std::calloc (4, 4);
        keep (q);
        std::free (q);
        juce::String text ("allocated on the heap by the framework: long enough to leave the small buffer");
        juce::HeapBlock<char> block (100);
        keep (block.get());
    }
    const auto c = heap.count();
    EXPECT_EQ (c.allocations, 7);
    EXPECT_EQ (c.deallocations, 7);
    EXPECT_EQ (c.liveBytes(), 0);
}

TEST_F (ProcessBlockRealtime, NeverCallsTheHeapInAnyModeIntervalOrBlockSize)
{
    processor.prepareToPlay (48000.0, preparedBlockSize);
    activateEveryModule();

    for (int mode = 0; mode < 4; ++mode)
    {
        for (int interval = 0; interval < 3; ++interval)
        {
            setChoice (vorla::params::mode.id, mode, 4);
            setChoice (vorla::params::interval.id, interval, 3);

            for (const auto n : blockSizes)
            {
                const auto held = processNoise (n);
                EXPECT_EQ (held.calls(), 0) << "mode " << mode << ", interval " << interval << ", block " << n << ": " << describe (held);

                sweepParameters();
                const auto moving = processNoise (n);
                EXPECT_EQ (moving.calls(), 0) << "moving, mode " << mode << ", interval " << interval << ", block " << n << ": " << describe (moving);
            }
        }
    }
}

// Other rates and a mono input, bypass toggles, and the engine going idle on
// silence and waking up again.
TEST_F (ProcessBlockRealtime, NeverCallsTheHeapAcrossRatesLayoutsBypassAndIdle)
{
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor.setBusesLayout (layout));

    for (const auto rate : { 44100.0, 96000.0, 192000.0 })
    {
        processor.prepareToPlay (rate, 1024);
        activateEveryModule();
        AllocationCount total;

        for (int block = 0; block < 60; ++block)
        {
            if (block % 10 == 0)
                setNormalised (vorla::params::bypass.id, block % 20 == 0 ? 1.0f : 0.0f);
            sweepParameters();
            total.allocations += processNoise (blockSizes[static_cast<size_t> (block) % std::size (blockSizes)]).calls();
        }

        // Silence until the engine rests, then one loud block.
        setNormalised (vorla::params::bypass.id, 0.0f);
        const auto limit = static_cast<int> (120.0 * rate / 4096.0);
        for (int block = 0; block < limit && ! processor.engine.isIdle(); ++block)
            total.allocations += processNoise (4096, 0.0f).calls();
        EXPECT_TRUE (processor.engine.isIdle()) << rate;
        total.allocations += processNoise (64).calls();
        EXPECT_FALSE (processor.engine.isIdle()) << rate;

        EXPECT_EQ (total.allocations, 0) << rate << " Hz";
    }
}

// Whatever control register the host's thread had, it gets back: the flush
// bits, the rounding mode and the sticky exception flags alike.
TEST_F (ProcessBlockRealtime, RestoresTheFloatingPointControlRegister)
{
    const unsigned int found = _mm_getcsr();
    const unsigned int settings[] = { 0x1f80u, 0x9fc0u, 0x1f80u | 0x8000u, 0x1f80u | 0x0040u, 0x1f80u | 0x6000u, 0x1f80u | 0x003fu };

    const auto check = [&] (const char* what, int numSamples)
    {
        for (const auto setting : settings)
        {
            buffer.setSize (2, numSamples, false, false, true);
            buffer.clear();
            _mm_setcsr (setting);
            processor.processBlock (buffer, midi);
            const unsigned int after = _mm_getcsr();
            _mm_setcsr (found);
            EXPECT_EQ (after, setting) << what;
        }
    };

    check ("not prepared", 256);
    processor.prepareToPlay (48000.0, preparedBlockSize);
    check ("prepared", 256);
    check ("empty block", 0);
    check ("longer than prepared", 3000);
}
