/*
 * Keeps two running totals per thread, which the replaced allocation functions raise and
 * AllocationCounter compares with their values at its construction. The operators all go through
 * allocate, allocate_aligned and release, which call the C functions. Where those are replaced
 * too, the counting happens there; elsewhere the three helpers count for themselves, so one new
 * adds one either way.
 */
#include "allocation_counter.h"

#include <cstdlib>
#include <new>

// Counts every heap allocation and free of the thread: operator new and delete, and malloc and free where the build
// allows replacing it (Eigen allocates through malloc). Sanitizer builds keep their own malloc.
#if defined(__SANITIZE_ADDRESS__)
 #define TQ_COUNT_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define TQ_COUNT_MALLOC 0
 #endif
#endif
#if ! defined(TQ_COUNT_MALLOC) && defined(__GLIBC__)
 // __GLIBC__ comes from the C library's headers, not from the compiler, so this test has to stay
 // below the includes.
 #define TQ_COUNT_MALLOC 1
#endif
#if ! defined(TQ_COUNT_MALLOC)
 #define TQ_COUNT_MALLOC 0
#endif

namespace
{

// One pair per thread, so the hooks can use plain increments without a lock or an atomic.
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;

} // namespace

#if TQ_COUNT_MALLOC
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t size)
{
    ++allocations;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    ++allocations;
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    // A resize counts as one allocation and no free, even when the block moves.
    ++allocations;
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    ++allocations;
    return __libc_memalign (alignment, size);
}

void free (void* p)
{
    if (p != nullptr)
        ++frees;
    __libc_free (p);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    ++allocations;
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : 12; // ENOMEM
}
}
#endif

namespace
{

void* allocate (std::size_t size)
{
#if ! TQ_COUNT_MALLOC
    ++allocations;
#endif
    // A zero-size new must return a non-null pointer, which malloc (0) does not promise, so one
    // byte is requested instead.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocate_aligned (std::size_t size, std::align_val_t alignment)
{
#if ! TQ_COUNT_MALLOC
    ++allocations;
#endif
    const auto a = static_cast<std::size_t> (alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 20 bytes at
    // alignment 32 give 51 / 32 * 32 = 32.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
#if ! TQ_COUNT_MALLOC
    if (p != nullptr)
        ++frees;
#endif
    std::free (p);
}

} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocate_aligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocate_aligned (size, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace fixtures
{

// The totals are never reset, so counters can nest; read one on the thread that built it.
AllocationCounter::AllocationCounter() : start (allocations), free_start (frees) {}
AllocationCounter::~AllocationCounter() = default;
std::size_t AllocationCounter::count() const { return allocations - start; }
std::size_t AllocationCounter::free_count() const { return frees - free_start; }

} // namespace fixtures
