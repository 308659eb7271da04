/*
 * Manages one heap block whose allocated size runs ahead of the used size. A resize that fits the
 * block only changes the used size; otherwise shrinkThreshold and allocationFor settle whether
 * reallocate is needed and for how many bytes. The used size is set last, so a failed allocation
 * leaves the old state.
 */
#include "GrowableBuffer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace dsp
{

namespace
{
constexpr long long page = 4096;
constexpr long long maxStep = 4194304;
constexpr long long headerRoom = 96; // leaves room for the allocator's own header within whole pages
} // namespace

GrowableBuffer::GrowableBuffer (int granularityInBytes) noexcept : granularity (granularityInBytes) {}

GrowableBuffer::~GrowableBuffer() { release(); }

GrowableBuffer::GrowableBuffer (GrowableBuffer&& other) noexcept
    : block (std::exchange (other.block, nullptr)),
      allocated (std::exchange (other.allocated, 0)),
      usedSize (std::exchange (other.usedSize, 0)),
      granularity (other.granularity)
{
}

GrowableBuffer& GrowableBuffer::operator= (GrowableBuffer&& other) noexcept
{
    if (this != &other)
    {
        release();
        block = std::exchange (other.block, nullptr);
        allocated = std::exchange (other.allocated, 0);
        usedSize = std::exchange (other.usedSize, 0);
        granularity = other.granularity;
    }
    return *this;
}

void* GrowableBuffer::resize (int newSize, bool allowShrinking)
{
    newSize = std::max (newSize, 0);
    if (newSize == usedSize)
        return data();

    if (newSize > allocated || newSize < shrinkThreshold (newSize, allowShrinking))
    {
        const long long newAllocation = allocationFor (newSize);
        if (newAllocation > INT_MAX)
            throw std::bad_alloc();
        if (newAllocation == 0)
        {
            release();
            return nullptr;
        }
        if (newAllocation != allocated)
            reallocate (static_cast<int> (newAllocation), newSize);
    }

    usedSize = newSize;
    return data();
}

// A shrink gives memory back only below this size: under half the allocation and four granularity
// steps under it. With granularity 4096, an allocation of 40000 gives min(20000, 23616) = 20000.
// The floor of 1 lets a resize to 0 free the block.
int GrowableBuffer::shrinkThreshold (int newSize, bool allowShrinking) const noexcept
{
    if (! allowShrinking || newSize >= usedSize)
        return 0;
    return std::max (1, std::min (allocated / 2, allocated - 4 * granularity));
}

long long GrowableBuffer::allocationFor (int newSize) const noexcept
{
    if (newSize < 1)
        return 0;

    long long step = std::max<long long> (newSize / 2, granularity);
    if (granularity < page)
        return newSize + step;

    // With granularity 4096, 10000 bytes give a step of 5000, cut to 4096; 10000 + 4096 + 96
    // rounds down to 12288, less 96 is 12192. A step of at least one page keeps the result above
    // newSize despite the rounding down.
    step = std::clamp (step / page * page, page, maxStep);
    return (newSize + step + headerRoom) / page * page - headerRoom;
}

void GrowableBuffer::reallocate (int newAllocation, int newSize)
{
    if (void* moved = std::realloc (block, static_cast<size_t> (newAllocation)))
    {
        block = moved;
        allocated = newAllocation;
        return;
    }

    // A failed realloc leaves the old block valid, so a fresh one is tried before giving up.
    // usedSize still holds the old size here and bounds the copy.
    void* fresh = std::malloc (static_cast<size_t> (newAllocation));
    if (fresh == nullptr)
        throw std::bad_alloc();

    if (block != nullptr)
        std::memcpy (fresh, block, static_cast<size_t> (std::min (usedSize, newSize)));
    std::free (block);
    block = fresh;
    allocated = newAllocation;
}

void GrowableBuffer::release() noexcept
{
    std::free (block);
    block = nullptr;
    allocated = 0;
    usedSize = 0;
}

} // namespace dsp
