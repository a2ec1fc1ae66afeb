#pragma once

#include "PartValues.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace lumo
{

/** Hands restored part values from the state thread to the audio thread as one consistent set.

    A sequence lock: the writer makes the sequence odd, stores the values and makes it even
    again; the reader takes the values only if it saw the same even sequence before and after
    reading them. A restore that lands while the audio side is reading makes that read fail, and
    the audio side simply takes the newest set on its next try, so two restores in a row can never
    be mixed into one set.

    Threading: publish() from any non-audio thread (writers are serialised among themselves);
    tryTake() and hasPending() from one reader at a time (the audio thread, or prepareToPlay while
    audio is stopped). The reader never locks, waits or allocates.
*/
class PartHandOver
{
public:
    void publish (const PartValues& values)
    {
        const std::lock_guard<std::mutex> writerLock (writerMutex);

        const auto start = sequence.load (std::memory_order_relaxed);
        sequence.store (start + 1, std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_release);

        const auto array = toArray (values);
        for (std::size_t i = 0; i < array.size(); ++i)
            stored[i].store (array[i], std::memory_order_relaxed);

        sequence.store (start + 2, std::memory_order_release);
    }

    /** True if a set has been published that the reader has not taken yet. */
    bool hasPending() const noexcept
    {
        return sequence.load (std::memory_order_acquire) != takenSequence;
    }

    /** Takes the newest published set into `out`. Returns false, leaving `out` alone, when
        nothing new is pending or a write was under way (the set stays pending). */
    bool tryTake (PartValues& out) noexcept
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if (before == takenSequence || (before & 1u) != 0)
            return false;

        std::array<double, partValuesSize> array {};
        for (std::size_t i = 0; i < array.size(); ++i)
            array[i] = stored[i].load (std::memory_order_relaxed);
        const auto read = partValuesFromArray (array);

        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) != before)
            return false;

        takenSequence = before;
        out = read;
        return true;
    }

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::array<std::atomic<double>, partValuesSize> stored {};
    std::uint32_t takenSequence = 0; // reader side only
    std::mutex writerMutex;          // serialises writers; never taken by the reader
};

} // namespace lumo
