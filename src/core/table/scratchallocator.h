// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace splitmere {

/// Allocator for large short-lived buffers of the table sort. Blocks of 4 MiB and more come
/// straight from mmap with transparent huge pages advised: first touches of fresh 4 KiB pages
/// were measured at 15-30 us each on the virtual machines this runs on, more than the sort itself.
template <typename T> struct ScratchAllocator
{
    using value_type = T;
    static constexpr std::size_t MappedFrom = std::size_t(4) << 20;
    static constexpr std::size_t HugePage = std::size_t(2) << 20;

    ScratchAllocator() = default;
    template <typename U> ScratchAllocator(const ScratchAllocator<U>&) noexcept { }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = mappedSize(n);
        if (bytes == 0)
            return static_cast<T*>(::operator new(n * sizeof(T)));
        void* block
            = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        madvise(block, bytes, MADV_HUGEPAGE); // only advice; plain pages work too
        return static_cast<T*>(block);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = mappedSize(n);
        if (bytes == 0)
            ::operator delete(p);
        else
            munmap(p, bytes);
    }

    friend bool operator==(const ScratchAllocator&, const ScratchAllocator&) { return true; }

private:
    static std::size_t mappedSize(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T) - HugePage)
            throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        return bytes < MappedFrom ? 0 : (bytes + HugePage - 1) / HugePage * HugePage;
    }
};

/// Advises transparent huge pages for the whole pages inside a large block that is not touched yet.
inline void AdviseHugePages(void* block, std::size_t bytes)
{
    constexpr std::uintptr_t page = 4096;
    if (bytes < ScratchAllocator<char>::MappedFrom)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace splitmere
