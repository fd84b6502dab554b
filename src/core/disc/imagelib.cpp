// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/imagelib.h"

#include "core/disc/imagemd5.h"

#include <cstdlib>
#include <mutex>

namespace splitmere {

// Starts libisofs for the process and supplies the stream and burn-source glue around its C
// records. The start's outcome is kept in a static, so later or concurrent callers wait for the
// first attempt and then get the same answer, a failure included. error is written only on
// failure.
bool InitImageLibrary(std::string& error)
{
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        // Settles, before libisofs' first MD5, whose MD5 it uses.
        ImageMd5IsOpenSsl();
        result = iso_init();
        // Returning normally still completes the call_once, so a failed start is not tried again.
        if (result < 0)
            return;
        // Names are bytes: both trees and Rock Ridge take them as UTF-8, whatever the locale.
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
        iso_set_msgs_severities(
            const_cast<char*>("NEVER"), const_cast<char*>("NEVER"), const_cast<char*>("splitmere"));
    });
    if (result < 0)
        error = iso_error_to_msg(result);
    return result >= 0;
}

IsoStream* NewStream(IsoStreamIface* iface, void* data)
{
    // libisofs frees a stream with free() once its last reference goes.
    auto* stream = static_cast<IsoStream*>(std::calloc(1, sizeof(IsoStream)));
    if (!stream)
        return nullptr;
    // Only the pointer is kept, so the class record must outlive the stream.
    stream->iface = iface;
    stream->refcount = 1;
    stream->data = data;
    return stream;
}

void* StreamData(IsoStream* stream) { return stream->data; }

IsoStreamIface MakeStreamClass(int (*open)(IsoStream*), int (*close)(IsoStream*),
    off_t (*size)(IsoStream*), int (*read)(IsoStream*, void*, std::size_t),
    int (*repeatable)(IsoStream*), void (*id)(IsoStream*, unsigned int*, dev_t*, ino_t*),
    void (*free)(IsoStream*), int (*update)(IsoStream*))
{
    // Value-initialised, so members not set below stay null.
    IsoStreamIface iface {};
    iface.version = 1;
    // Four separate characters, with no terminating null.
    iface.type[0] = 'u';
    iface.type[1] = 's';
    iface.type[2] = 'e';
    iface.type[3] = 'r';
    iface.open = open;
    iface.close = close;
    iface.get_size = size;
    iface.read = read;
    iface.is_repeatable = repeatable;
    iface.get_id = id;
    iface.free = free;
    iface.update_size = update;
    return iface;
}

int ReadBurnSource(burn::burn_source* source, unsigned char* buffer, int size)
{
    // The version is tested before read_xt is looked at; other sources fall through to read.
    if (source->version > 0 && source->read_xt)
        return source->read_xt(source, buffer, size);
    // A source with neither method reports -1, like a failed read.
    return source->read ? source->read(source, buffer, size) : -1;
}

} // namespace splitmere
