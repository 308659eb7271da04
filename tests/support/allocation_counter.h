#pragma once

#include <cstddef>

namespace fixtures
{

/** Counts the heap allocations and frees (operator new and delete, and malloc and free where the build can
    count them) made on this thread while it lives, and the bytes they hold (the allocator's usable sizes). */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    /** Allocations so far. */
    std::size_t count() const;
    /** Frees so far. */
    std::size_t free_count() const;
    /** Bytes allocated and not yet freed since the counter started (negative when more was freed). */
    long long live_bytes() const;
    /** The most live_bytes() reached since the counter started. */
    long long peak_bytes() const;

private:
    std::size_t start;
    std::size_t free_start;
    long long bytes_start;
    long long outer_peak;
};

} // namespace fixtures
