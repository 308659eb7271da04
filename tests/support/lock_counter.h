#pragma once

#include <cstddef>

namespace fixtures
{

/** Counts the mutex, read-write-lock and spin-lock acquisitions this thread makes while it lives
    (every pthread lock call, so std::mutex and juce::CriticalSection alike). */
class LockCounter
{
public:
    LockCounter();
    ~LockCounter();

    std::size_t count() const;

private:
    std::size_t start;
};

} // namespace fixtures
