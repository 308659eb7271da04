#pragma once

#include <cstddef>

namespace fixtures
{

/** Counts the heap allocations and frees (operator new and delete, and malloc and free where the build can
    count them) made on this thread while it lives. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    /** Allocations so far. */
    std::size_t count() const;
    /** Frees so far. */
    std::size_t free_count() const;

private:
    std::size_t start;
    std::size_t free_start;
};

} // namespace fixtures
