#pragma once

#include <cstddef>

namespace dsp
{

/** A heap byte buffer that grows in steps, so that repeated small resizes do not reallocate,
    and that keeps its memory when asked to shrink only a little. */
class GrowableBuffer
{
public:
    /** Growth steps are at least granularity bytes. */
    explicit GrowableBuffer (int granularity = 4096) noexcept;
    ~GrowableBuffer();

    GrowableBuffer (GrowableBuffer&& other) noexcept;
    GrowableBuffer& operator= (GrowableBuffer&& other) noexcept;
    GrowableBuffer (const GrowableBuffer&) = delete;
    GrowableBuffer& operator= (const GrowableBuffer&) = delete;

    /** Sets the used size in bytes (a negative size counts as 0) and returns the data, or null for 0.
        Throws std::bad_alloc when the memory cannot grow to that size; the buffer then keeps its
        old memory and size. */
    void* resize (int newSizeInBytes, bool allowShrinking);

    /** The memory, or null while the used size is 0. */
    void* data() const noexcept { return usedSize > 0 ? block : nullptr; }

    /** The used size in bytes. */
    int size() const noexcept { return usedSize; }

    /** The allocated size in bytes. */
    int allocatedSize() const noexcept { return allocated; }

private:
    int shrinkThreshold (int newSize, bool allowShrinking) const noexcept;
    long long allocationFor (int newSize) const noexcept;
    void reallocate (int newAllocation, int newSize);
    void release() noexcept;

    void* block = nullptr;
    int allocated = 0;
    int usedSize = 0;
    int granularity;
};

} // namespace dsp
