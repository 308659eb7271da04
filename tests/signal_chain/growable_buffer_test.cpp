#include "dsp/GrowableBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>

namespace
{

TEST (GrowableBuffer, GrowsInWholePagesAndKeepsMemoryWhenShrinkingALittle)
{
    dsp::GrowableBuffer buffer;
    EXPECT_EQ (buffer.data(), nullptr);

    struct Step
    {
        int size;
        bool allowShrinking;
        int allocated;
    };
    const Step steps[] = {
        { 100, true, 4000 },     // one page less the allocator's room
        { 4000, true, 4000 },    // fits
        { 5000, true, 8096 },    // grows by at least the granularity
        { 3000, true, 8096 },    // a small allocation is never shrunk
        { 10, false, 8096 },     // shrinking not allowed
        { 0, false, 8096 },      // empty, memory kept
        { 0, true, 8096 },       // already empty
        { 70000, true, 102304 }, // steps of half the size, in whole pages
        { 1000, true, 4000 },    // far below half the allocation: shrinks
    };
    for (const auto& step : steps)
    {
        void* data = buffer.resize (step.size, step.allowShrinking);
        EXPECT_EQ (buffer.size(), step.size);
        EXPECT_EQ (buffer.allocatedSize(), step.allocated) << step.size;
        EXPECT_EQ (data == nullptr, step.size == 0);
        EXPECT_EQ (data, buffer.data());
    }
}

TEST (GrowableBuffer, KeepsItsContentWhenGrowing)
{
    dsp::GrowableBuffer buffer;
    std::memset (buffer.resize (64, false), 0x5a, 64);
    auto* bytes = static_cast<unsigned char*> (buffer.resize (1 << 20, false));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (bytes[i], 0x5a);
}

TEST (GrowableBuffer, ASizeThatCannotBeAllocatedThrowsAndKeepsTheOldMemory)
{
    dsp::GrowableBuffer buffer;
    void* data = buffer.resize (256, false);
    EXPECT_THROW (buffer.resize (INT_MAX, false), std::bad_alloc);
    EXPECT_EQ (buffer.data(), data);
    EXPECT_EQ (buffer.size(), 256);
}

TEST (GrowableBuffer, MovingHandsOverTheMemory)
{
    dsp::GrowableBuffer a;
    void* data = a.resize (128, false);
    dsp::GrowableBuffer b (std::move (a));
    EXPECT_EQ (b.data(), data);
    EXPECT_EQ (a.data(), nullptr);
    a = std::move (b);
    EXPECT_EQ (a.data(), data);
    EXPECT_EQ (a.size(), 128);
}

} // namespace
