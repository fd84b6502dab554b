// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace splitmere {

/// An append-only array in chunks that never move: growing it copies nothing, so a million
/// entries never stand in memory twice as a vector's do while it doubles, and the bytes per entry
/// stay the same at any count. Chunks double from FirstChunk entries up to LastChunk entries, so
/// small arrays stay small; the unused end of the last chunk is never touched.
template <typename T> class ChunkedArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    ChunkedArray() = default;
    ChunkedArray(ChunkedArray&&) noexcept = default;
    ChunkedArray& operator=(ChunkedArray&&) noexcept = default;
    ChunkedArray(const ChunkedArray&) = delete;
    ChunkedArray& operator=(const ChunkedArray&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T& operator[](std::size_t i) { return m_chunks[chunkOf(i)].get()[offsetOf(i)]; }
    const T& operator[](std::size_t i) const { return m_chunks[chunkOf(i)].get()[offsetOf(i)]; }
    const T& at(std::size_t i) const
    {
        if (i >= m_size)
            throw std::out_of_range("ChunkedArray::at");
        return (*this)[i];
    }

    void push_back(const T& value)
    {
        const std::size_t chunk = chunkOf(m_size);
        if (chunk == m_chunks.size())
            m_chunks.push_back(allocate(chunkEntries(chunk)));
        new (m_chunks[chunk].get() + offsetOf(m_size)) T(value);
        ++m_size;
    }

    /// Keeps the first chunk for the next appends.
    void clear()
    {
        if (m_chunks.size() > 1)
            m_chunks.resize(1);
        m_size = 0;
    }

private:
    static constexpr unsigned FirstShift = 4; // 16 entries
    static constexpr unsigned LastShift = 14; // 16,384 entries
    static constexpr std::size_t Doublings = LastShift - FirstShift;

    // Chunk 0 holds [0, 16), chunk k up to Doublings holds [2^(k+3), 2^(k+4)), every later one
    // 2^LastShift entries.
    static std::size_t chunkOf(std::size_t i)
    {
        if (i >= (std::size_t { 1 } << LastShift))
            return Doublings + (i >> LastShift);
        const auto width = static_cast<std::size_t>(std::bit_width(i));
        return width <= FirstShift ? 0 : width - FirstShift;
    }
    static std::size_t offsetOf(std::size_t i)
    {
        if (i >= (std::size_t { 1 } << LastShift))
            return i & ((std::size_t { 1 } << LastShift) - 1);
        return i < (std::size_t { 1 } << FirstShift) ? i : i - std::bit_floor(i);
    }
    static std::size_t chunkEntries(std::size_t chunk)
    {
        if (chunk == 0)
            return std::size_t { 1 } << FirstShift;
        return std::size_t { 1 } << std::min<std::size_t>(chunk + FirstShift - 1, LastShift);
    }

    struct Free
    {
        void operator()(T* p) const { std::free(p); }
    };
    static std::unique_ptr<T, Free> allocate(std::size_t entries)
    {
        // Raw memory: constructing the entries here would touch pages no entry uses yet.
        void* block = std::malloc(entries * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return std::unique_ptr<T, Free>(static_cast<T*>(block));
    }

    std::vector<std::unique_ptr<T, Free>> m_chunks;
    std::size_t m_size = 0;
};

} // namespace splitmere
