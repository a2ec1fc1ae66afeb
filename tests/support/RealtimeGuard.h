#pragma once

#include <cstddef>

namespace lumo::test
{

/** Counts heap allocations and lock acquisitions made by the current thread while a guard is
    alive. The test binary that links this replaces the global operator new/delete and
    interposes pthread's lock functions, so that both are seen wherever they come from. */
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    std::size_t allocations() const noexcept;
    std::size_t locks() const noexcept;

private:
    std::size_t allocationsAtStart, locksAtStart;
};

/** Makes sure the counting hooks are linked and working (the lock hook resolves lazily). */
bool realtimeHooksActive() noexcept;

} // namespace lumo::test
