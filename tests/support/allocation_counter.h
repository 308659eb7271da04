#pragma once

#include <cstddef>

namespace fixtures
{

/** Counts the heap allocations (operator new, and malloc where the build can count it) made on this thread while it lives. */
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    std::size_t count() const;

private:
    std::size_t start;
};

} // namespace fixtures
