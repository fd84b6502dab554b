// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/disc/imagemd5.h"

#include <openssl/evp.h>

#include <dlfcn.h>

// libisofs computes its MD5 records (one per file, one over the session) through these four
// calls, on the one thread that makes the image: that is most of an image's time. Defined here,
// they take the place of libisofs' own for its calls too, and run on OpenSSL's MD5, about an
// eighth faster here. Without OpenSSL's MD5 every call goes on to libisofs'. A context is only
// ever handed to the set of calls that made it, so the two never mix.

namespace {

using Start = int (*)(void**);
using Compute = int (*)(void*, char*, int);
using Clone = int (*)(void*, void**);
using End = int (*)(void**, char*);

struct Md5Calls
{
    const EVP_MD* md5 = nullptr;
    Start start = nullptr;
    Compute compute = nullptr;
    Clone clone = nullptr;
    End end = nullptr;
};

const Md5Calls& Calls()
{
    static const Md5Calls calls = [] {
        Md5Calls c;
        c.md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
        if (!c.md5) {
            // libisofs' own, the next definitions after these.
            c.start = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "iso_md5_start"));
            c.compute = reinterpret_cast<Compute>(::dlsym(RTLD_NEXT, "iso_md5_compute"));
            c.clone = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "iso_md5_clone"));
            c.end = reinterpret_cast<End>(::dlsym(RTLD_NEXT, "iso_md5_end"));
        }
        return c;
    }();
    return calls;
}

} // namespace

// libisofs' contract: 1 on success, a negative number on failure.
extern "C" int iso_md5_start(void** md5Context)
{
    const Md5Calls& calls = Calls();
    if (!calls.md5)
        return calls.start ? calls.start(md5Context) : -1;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, calls.md5, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return -1;
    }
    *md5Context = context;
    return 1;
}

extern "C" int iso_md5_compute(void* md5Context, char* data, int dataLength)
{
    const Md5Calls& calls = Calls();
    if (!calls.md5)
        return calls.compute ? calls.compute(md5Context, data, dataLength) : -1;
    if (!md5Context || dataLength < 0)
        return -1;
    return EVP_DigestUpdate(
               static_cast<EVP_MD_CTX*>(md5Context), data, static_cast<std::size_t>(dataLength))
            == 1
        ? 1
        : -1;
}

extern "C" int iso_md5_clone(void* oldMd5Context, void** newMd5Context)
{
    const Md5Calls& calls = Calls();
    if (!calls.md5)
        return calls.clone ? calls.clone(oldMd5Context, newMd5Context) : -1;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    if (!copy || !oldMd5Context
        || EVP_MD_CTX_copy_ex(copy, static_cast<const EVP_MD_CTX*>(oldMd5Context)) != 1) {
        EVP_MD_CTX_free(copy);
        return -1;
    }
    *newMd5Context = copy;
    return 1;
}

extern "C" int iso_md5_end(void** md5Context, char result[16])
{
    const Md5Calls& calls = Calls();
    if (!calls.md5)
        return calls.end ? calls.end(md5Context, result) : -1;
    auto* context = static_cast<EVP_MD_CTX*>(*md5Context);
    if (!context)
        return -1;
    unsigned int size = 0;
    const bool ok
        = EVP_DigestFinal_ex(context, reinterpret_cast<unsigned char*>(result), &size) == 1;
    EVP_MD_CTX_free(context);
    *md5Context = nullptr;
    return ok && size == 16 ? 1 : -1;
}

namespace splitmere {

bool ImageMd5IsOpenSsl() { return Calls().md5 != nullptr; }

} // namespace splitmere
