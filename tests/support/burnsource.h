// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Track sources for the burn tests, which burn onto libburn's stdio: pseudo-drives.

#include <libburn/libburn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace splitmere::test {

/// Bytes that differ from block to block, so that a block written twice or out of place shows.
inline std::string PatternBytes(std::size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525U + 1013904223U;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

/// A track source of size bytes handed out slowly, a block at a time, so that a cancel meets a
/// burn in the middle. One reference, freed with burn_source_free.
inline burn::burn_source* SlowBurnSource(std::int64_t size)
{
    struct Slow
    {
        std::int64_t size;
        std::int64_t given;
    };
    // libburn frees the struct itself, with free().
    auto* source = static_cast<burn::burn_source*>(std::calloc(1, sizeof(burn::burn_source)));
    source->refcount = 1;
    source->data = new Slow { size, 0 };
    source->read = [](burn::burn_source* s, unsigned char* buffer, int want) {
        auto* self = static_cast<Slow*>(s->data);
        const auto count = static_cast<int>(std::min<std::int64_t>(want, self->size - self->given));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::memset(buffer, 'x', static_cast<std::size_t>(std::max(count, 0)));
        self->given += count;
        return count;
    };
    source->get_size = [](burn::burn_source* s) {
        return static_cast<off_t>(static_cast<Slow*>(s->data)->size);
    };
    source->set_size = [](burn::burn_source*, off_t) { return 1; };
    source->free_data = [](burn::burn_source* s) { delete static_cast<Slow*>(s->data); };
    return source;
}

} // namespace splitmere::test
