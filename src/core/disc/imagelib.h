// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// libisofs and libburn as the disc layer uses them; only the disc layer's .cpp files include it.
// clang-format off
#include <cstdint>
#include <libburn/libburn.h>
#include <libisofs/libisofs.h>
// clang-format on

#include <string>

// The stream record libisofs declares for C only (its member is named "class").
struct iso_stream
{
    IsoStreamIface* iface;
    int refcount;
    void* data;
};

namespace splitmere {

/// Starts libisofs once per process, names handled as UTF-8 bytes and its messages kept off
/// stderr; false with error set when it cannot start.
bool InitImageLibrary(std::string& error);

/// A stream of class iface over data, with one reference for the caller; null without memory.
IsoStream* NewStream(IsoStreamIface* iface, void* data);
void* StreamData(IsoStream* stream);

/// A stream class of interface version 1 with these methods.
IsoStreamIface MakeStreamClass(int (*open)(IsoStream*), int (*close)(IsoStream*),
    off_t (*size)(IsoStream*), int (*read)(IsoStream*, void*, std::size_t),
    int (*repeatable)(IsoStream*), void (*id)(IsoStream*, unsigned int*, dev_t*, ino_t*),
    void (*free)(IsoStream*), int (*update)(IsoStream*));

/// libisofs declares the libburn source outside libburn's C++ namespace: the same C record.
inline burn::burn_source* AsBurnSource(::burn_source* source)
{
    return reinterpret_cast<burn::burn_source*>(source);
}

/// Up to size bytes of the source, blocking: 0 at its end, -1 on a failure.
int ReadBurnSource(burn::burn_source* source, unsigned char* buffer, int size);

} // namespace splitmere
