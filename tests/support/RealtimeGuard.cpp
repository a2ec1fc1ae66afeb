/*
 * Counts heap allocations and pthread lock calls per thread, but only while that thread has a
 * guard alive. Allocations arrive through the replaced operator new family, or through an
 * allocator hook under ThreadSanitizer, and locks through the interposed pthread functions, which
 * then forward to the real ones. The counters are not reset: a guard remembers their values when
 * it is built and reports the difference, so it has to be created, read and destroyed on the
 * thread it measures.
 */
#include "RealtimeGuard.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
    // GCC announces ThreadSanitizer with a macro, Clang through __has_feature, so both are asked.
    #define LUMO_THREAD_SANITIZER 1
#elif defined(__has_feature)
    #if __has_feature(thread_sanitizer)
        #define LUMO_THREAD_SANITIZER 1
    #endif
#endif

#if LUMO_THREAD_SANITIZER
    #include <sanitizer/allocator_interface.h>
#endif

namespace
{
// Per-thread, so that another thread's work (a test runner, a message thread) is not counted.
thread_local int guardDepth = 0;
// Grows for the life of the thread; resetting it would break the difference an enclosing guard
// reports.
thread_local std::size_t allocationCount = 0;
thread_local std::size_t lockCount = 0;

void noteAllocation() noexcept
{
    // A depth and not a flag, so that the end of an inner guard does not stop the counting for an
    // outer one.
    if (guardDepth > 0)
        ++allocationCount;
}

void noteLock() noexcept
{
    if (guardDepth > 0)
        ++lockCount;
}

#if ! LUMO_THREAD_SANITIZER
void* allocate (std::size_t size)
{
    noteAllocation();

    // malloc may answer a request for 0 bytes with null, which would look like exhausted memory
    // here, so at least one byte is asked for.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes at alignment 16
    // give 35 / 16 * 16 = 32. A size of 0 stays 0 and is replaced by one whole alignment unit
    // below.
    const std::size_t rounded = (size + a - 1) / a * a;

    if (void* p = std::aligned_alloc (a, rounded == 0 ? a : rounded))
        return p;

    throw std::bad_alloc();
}
#endif

// Finds the function that an interposed definition has to forward to. RTLD_NEXT searches the
// libraries after this one; a plain lookup could return the interposer itself, which would then
// call itself without end.
template <typename Fn>
Fn nextSymbol (const char* name) noexcept
{
#if LUMO_THREAD_SANITIZER
    // ThreadSanitizer intercepts the lock functions too, and these definitions take the
    // place of its own: forward to its interceptor so that it still sees every lock.
    char interceptor[64] = "__interceptor_";
    // The prefix takes 14 of the 64 bytes and the terminator one, which leaves room for a name of
    // 49 characters.
    std::strncat (interceptor, name, sizeof (interceptor) - std::strlen (interceptor) - 1);

    if (auto* symbol = dlsym (RTLD_DEFAULT, interceptor))
        return reinterpret_cast<Fn> (symbol);
#endif

    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

//==============================================================================
#if LUMO_THREAD_SANITIZER
// ThreadSanitizer's runtime brings its own allocation functions, which cannot be replaced beside
// it; its allocator reports every allocation to this hook instead.
namespace
{
void onAllocation (const volatile void*, std::size_t) { noteAllocation(); }
void onRelease (const volatile void*) {}

// The variable exists for its initialiser, which installs the hooks during static initialisation.
[[maybe_unused]] const int allocationHookInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onRelease);
} // namespace
#else
void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms report failure with null, so they go to malloc directly and not through
    // allocate, which throws.
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

// The whole set is replaced, so that no sanitizer runtime's own set is linked beside it.
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function ends the program, so the bad_alloc is turned into
    // null here.
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, a);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

// Memory from malloc and from aligned_alloc is both released by free, so the sized and aligned
// forms can ignore their extra arguments.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#endif

//==============================================================================
// Lock functions, interposed: count, then forward to the C library.
extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m)
{
    // Looked up on the first call and kept, so later calls only count and forward.
    static auto next = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    noteLock();
    return next (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static auto next = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    // Noted before the outcome is known, so an attempt that finds the mutex busy counts as well.
    noteLock();
    return next (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static auto next = nextSymbol<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    noteLock();
    return next (l);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static auto next = nextSymbol<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    noteLock();
    return next (l);
}
}

//==============================================================================
namespace lumo::test
{

RealtimeGuard::RealtimeGuard() noexcept
    : allocationsAtStart (allocationCount), locksAtStart (lockCount)
{
    ++guardDepth;
}

RealtimeGuard::~RealtimeGuard() { --guardDepth; }

std::size_t RealtimeGuard::allocations() const noexcept { return allocationCount - allocationsAtStart; }
std::size_t RealtimeGuard::locks() const noexcept { return lockCount - locksAtStart; }

bool realtimeHooksActive() noexcept
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Copied out inside the block, because the guard is gone by the time they are compared.
    std::size_t allocations = 0, locks = 0;

    {
        RealtimeGuard guard;
        // A direct call, which the compiler may not elide as it may a new-expression.
        void* probe = ::operator new (sizeof (int));
        ::operator delete (probe);
        pthread_mutex_lock (&mutex);
        pthread_mutex_unlock (&mutex);
        allocations = guard.allocations();
        locks = guard.locks();
    }

    // Exactly one of each: 0 means a hook is not in place, and more means one call was counted
    // more than once. The delete and the unlock add nothing.
    return allocations == 1 && locks == 1;
}

} // namespace lumo::test
