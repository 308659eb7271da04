#pragma once

#include <cstddef>

namespace fixtures
{

/** Counts calls of the global operator new made on this thread while it lives. */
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
