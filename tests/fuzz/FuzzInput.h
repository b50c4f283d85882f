#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

/** Reads a fuzz input front to back. Past its end every read gives zeros (or nothing), so any
    input, however short, drives a whole run. */
class FuzzInput
{
public:
    FuzzInput (const uint8_t* d, size_t n) : data (d), size (n) {}

    bool done() const { return position >= size; }
    uint8_t byte() { return position < size ? data[position++] : 0; }

    /** The next count bytes as a big-endian number. */
    uint32_t word (int count)
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 8) | byte();
        return v;
    }

    /** The next n bytes, or as many as are left. */
    std::vector<uint8_t> bytes (size_t n)
    {
        n = std::min (n, size - std::min (position, size));
        std::vector<uint8_t> out (data + position, data + position + n);
        position += n;
        return out;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};
