/*
 * Replaces the program's global allocation functions so that the blocks they hand out and take
 * back update four thread-local totals: allocations, frees, live bytes and peak bytes. Where
 * malloc is replaced as well, the operators are counted through it; elsewhere they count for
 * themselves, so that no block is counted twice. An AllocationCounter notes the totals when it is
 * constructed and reports differences from them. A block freed on another thread lowers that
 * thread's live bytes, not those of the thread that allocated it.
 */
#include "allocation_counter.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#if defined(__GLIBC__)
 #include <malloc.h>
#endif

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
 #define TQ_COUNT_MALLOC 1
#endif
#if ! defined(TQ_COUNT_MALLOC)
 #define TQ_COUNT_MALLOC 0
#endif

namespace
{

thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;
// Signed, because a thread may free more than it allocated, which takes the total below zero.
thread_local long long live = 0;
thread_local long long peak = 0;

/** The bytes a block really takes; only glibc tells, elsewhere bytes are not followed. */
long long usable_size (void* p) noexcept
{
#if defined(__GLIBC__)
    return static_cast<long long> (malloc_usable_size (p));
#else
    (void) p;
    return 0;
#endif
}

void count_allocated (void* p) noexcept
{
    // A failed allocation and a free of null hold no block, so neither counts.
    if (p == nullptr)
        return;
    ++allocations;
    live += usable_size (p);
    peak = std::max (peak, live);
}

void count_freed (void* p) noexcept
{
    if (p == nullptr)
        return;
    ++frees;
    // The size is read from the block itself, so this has to run before the block goes back to the
    // allocator.
    live -= usable_size (p);
}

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
    void* p = __libc_malloc (size);
    count_allocated (p);
    return p;
}

void* calloc (std::size_t count, std::size_t size)
{
    void* p = __libc_calloc (count, size);
    count_allocated (p);
    return p;
}

void* realloc (void* p, std::size_t size)
{
    // Counted as a free of the old block and an allocation of the new one.
    if (p != nullptr)
        live -= usable_size (p);
    // The old size was taken off above because the old block may no longer exist after this call.
    void* moved = __libc_realloc (p, size);
    if (moved != nullptr || size == 0)
        ++allocations;
    if (moved != nullptr)
    {
        live += usable_size (moved);
        peak = std::max (peak, live);
    }
    else if (p != nullptr && size != 0)
        live += usable_size (p); // failed: the old block stays
    return moved;
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    void* p = __libc_memalign (alignment, size);
    count_allocated (p);
    return p;
}

void free (void* p)
{
    // Count first: after the release the block's size can no longer be asked for.
    count_freed (p);
    __libc_free (p);
}

int posix_memalign (void** out, std::size_t alignment, std::size_t size)
{
    *out = __libc_memalign (alignment, size);
    count_allocated (*out);
    return *out != nullptr ? 0 : 12; // ENOMEM
}
}
#endif

namespace
{

void* allocate (std::size_t size)
{
    // malloc may return null for 0 bytes, which would look like a failure here, so an empty
    // request takes 1 byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
    {
#if ! TQ_COUNT_MALLOC
        // With malloc replaced, the call above has already counted the block.
        count_allocated (p);
#endif
        return p;
    }
    throw std::bad_alloc();
}

void* allocate_aligned (std::size_t size, std::align_val_t alignment)
{
    const auto a = static_cast<std::size_t> (alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc may require: 100
    // bytes at alignment 64 become 163 / 64 * 64 = 128.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
    {
#if ! TQ_COUNT_MALLOC
        count_allocated (p);
#endif
        return p;
    }
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
#if ! TQ_COUNT_MALLOC
    count_freed (p);
#endif
    std::free (p);
}

} // namespace

// The nothrow forms need no replacement, since the standard library's own call these.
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

AllocationCounter::AllocationCounter() : start (allocations), free_start (frees), bytes_start (live), outer_peak (peak)
{
    // The peak restarts from the present level, so that it covers this counter's lifetime. Until
    // this counter is destroyed, an enclosing one sees the restarted peak too.
    peak = live;
}

AllocationCounter::~AllocationCounter()
{
    // Gives an enclosing counter its higher peak back: with 500 saved and 300 reached here, the
    // peak is 500 again. Counters on a thread must therefore end in the reverse order of their
    // start.
    peak = std::max (outer_peak, peak);
}

long long AllocationCounter::live_bytes() const { return live - bytes_start; }
long long AllocationCounter::peak_bytes() const { return peak - bytes_start; }
std::size_t AllocationCounter::count() const { return allocations - start; }
std::size_t AllocationCounter::free_count() const { return frees - free_start; }

} // namespace fixtures
