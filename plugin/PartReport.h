#pragma once

#include "PartValues.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace lumo
{

/** The part values a save writes: the engine's after each block, or a restored set while it
    waits. One consistent set, through a sequence lock: a writer makes the sequence odd (only
    from even, so that two writers never write at once), stores the values and makes it even; a
    reader takes the values only if it saw the same even sequence before and after.

    Threading: tryStore() from the audio thread (it gives up, writing nothing, while another
    write is under way: the next block writes again); store() from a non-audio thread (it waits
    for a write under way); load() from any non-audio thread. tryStore() never waits.
*/
class PartReport
{
public:
    bool tryStore (const PartValues& values) noexcept
    {
        auto start = sequence.load (std::memory_order_relaxed);

        if ((start & 1u) != 0 || ! sequence.compare_exchange_strong (start, start + 1, std::memory_order_acquire))
            return false;

        write (values, start);
        return true;
    }

    void store (const PartValues& values) noexcept
    {
        for (;;)
        {
            auto start = sequence.load (std::memory_order_relaxed);

            if ((start & 1u) == 0 && sequence.compare_exchange_weak (start, start + 1, std::memory_order_acquire))
            {
                write (values, start);
                return;
            }
        }
    }

    PartValues load() const noexcept
    {
        for (;;)
        {
            const auto before = sequence.load (std::memory_order_acquire);

            if ((before & 1u) != 0)
                continue;

            std::array<double, partValuesSize> array {};
            for (std::size_t i = 0; i < array.size(); ++i)
                array[i] = stored[i].load (std::memory_order_relaxed);

            std::atomic_thread_fence (std::memory_order_acquire);

            if (sequence.load (std::memory_order_relaxed) == before)
                return partValuesFromArray (array);
        }
    }

private:
    void write (const PartValues& values, std::uint32_t start) noexcept
    {
        std::atomic_thread_fence (std::memory_order_release);
        const auto array = toArray (values);
        for (std::size_t i = 0; i < array.size(); ++i)
            stored[i].store (array[i], std::memory_order_relaxed);
        sequence.store (start + 2, std::memory_order_release);
    }

    std::atomic<std::uint32_t> sequence { 0 };
    std::array<std::atomic<double>, partValuesSize> stored {};
};

} // namespace lumo
