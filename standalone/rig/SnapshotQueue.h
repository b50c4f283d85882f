#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace rig
{

/** A fixed ring of plain values from one producer thread to one consumer thread, without locks
    or allocation: the audio thread pushes what it measured, the window's timer pops it. A full
    ring refuses the push, and the producer keeps what it has until there is room. */
template <typename Value, size_t capacity>
class SnapshotQueue
{
    static_assert (std::is_trivially_copyable_v<Value>, "values are copied between threads byte for byte");
    static_assert (capacity >= 2 && (capacity & (capacity - 1)) == 0, "a power of two");

public:
    /** Producer only. False when the ring is full. */
    bool push (const Value& value) noexcept
    {
        const auto tail = writeIndex.load (std::memory_order_relaxed);
        if (tail - readIndex.load (std::memory_order_acquire) == capacity)
            return false;
        slots[tail & (capacity - 1)] = value;
        writeIndex.store (tail + 1, std::memory_order_release);
        return true;
    }

    /** Consumer only. False when the ring is empty. */
    bool pop (Value& value) noexcept
    {
        const auto head = readIndex.load (std::memory_order_relaxed);
        if (writeIndex.load (std::memory_order_acquire) == head)
            return false;
        value = slots[head & (capacity - 1)];
        readIndex.store (head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<Value, capacity> slots {};
    alignas (64) std::atomic<size_t> writeIndex { 0 };
    alignas (64) std::atomic<size_t> readIndex { 0 };
};

} // namespace rig
