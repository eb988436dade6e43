#pragma once

#include <array>
#include <atomic>

namespace vorla::ui
{
// The latest of the values one thread posts for another, handed over without a lock: three
// slots, one the poster fills, one the reader holds, and one in between. Posting swaps the
// filled slot with the one in between, taking swaps the held slot with it; each swap is one
// atomic exchange, so the three slot numbers are always 0, 1 and 2 in some order and no slot is
// ever in two threads' hands. The exchange releases what the thread wrote or read in the slot it
// gives away and acquires what the other did in the slot it gets. A value posted over one not
// yet taken replaces it: only the latest counts.
template <typename Value>
class Mailbox
{
public:
    // The poster's slot: fill it, then post it. It holds a value posted some time before.
    Value& toPost() { return slots[posting]; }

    // Hands the poster's slot over; the poster gets the slot in between in exchange.
    void post() { posting = between.exchange (posting | fresh, std::memory_order_acq_rel) & number; }

    // Whether a value posted waits to be taken (a hint: the reader may be taking it meanwhile).
    bool holdsPost() const { return (between.load (std::memory_order_relaxed) & fresh) != 0; }

    // The value posted last, if one was posted since the last take; null otherwise. It stays the
    // reader's until its next take.
    Value* take()
    {
        if (! holdsPost())
            return nullptr;
        reading = between.exchange (reading, std::memory_order_acq_rel) & number;
        return &slots[reading];
    }

private:
    static constexpr int number = 3, fresh = 4;

    std::array<Value, 3> slots {};
    int posting = 0;               // the poster's
    int reading = 1;               // the reader's
    std::atomic<int> between { 2 }; // the slot in between, with fresh set while it holds a post not yet taken
};
} // namespace vorla::ui
