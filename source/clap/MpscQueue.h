#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorla
{
// Bounded lock-free queue: any number of producer threads, one consumer at a
// time. Each slot carries a sequence number that tells producers and the
// consumer whose turn it is, so neither side ever waits for the other; a full
// queue refuses the item instead. Nothing allocates after construction.
template <typename Item, size_t capacity>
class MpscQueue
{
    static_assert (capacity >= 2 && (capacity & (capacity - 1)) == 0, "capacity must be a power of two");

public:
    MpscQueue() noexcept
    {
        for (size_t i = 0; i < capacity; ++i)
            slots[i].sequence.store (i, std::memory_order_relaxed);
    }

    bool push (const Item& item) noexcept
    {
        auto position = tail.load (std::memory_order_relaxed);

        for (;;)
        {
            auto& slot = slots[position & mask];
            const auto sequence = slot.sequence.load (std::memory_order_acquire);
            const auto difference = (intptr_t) sequence - (intptr_t) position;

            if (difference == 0)
            {
                if (tail.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                {
                    slot.item = item;
                    slot.sequence.store (position + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (difference < 0)
            {
                return false; // full
            }
            else
            {
                position = tail.load (std::memory_order_relaxed);
            }
        }
    }

    // Consumer side only.
    bool pop (Item& item) noexcept
    {
        auto& slot = slots[head & mask];
        const auto sequence = slot.sequence.load (std::memory_order_acquire);

        if ((intptr_t) sequence - (intptr_t) (head + 1) < 0)
            return false; // empty, or a producer has not finished writing yet

        item = slot.item;
        slot.sequence.store (head + capacity, std::memory_order_release);
        ++head;
        return true;
    }

private:
    static constexpr size_t mask = capacity - 1;

    struct Slot
    {
        std::atomic<size_t> sequence { 0 };
        Item item {};
    };

    std::array<Slot, capacity> slots;
    alignas (64) std::atomic<size_t> tail { 0 };
    alignas (64) size_t head = 0;
};
} // namespace vorla
