#include "core/volume/replacefile.h"

#include "core/fs/fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace splitmere {

namespace {

    std::string RandomTempName()
    {
        unsigned long long bits = 0;
        if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits)
            bits = static_cast<unsigned long long>(::getpid()) << 32 ^ ::time(nullptr)
                ^ reinterpret_cast<std::uintptr_t>(&bits);
        char text[40];
        std::snprintf(text, sizeof text, ".splitmere-%016llx", bits);
        return text;
    }

    bool WriteAll(int fd, std::string_view content)
    {
        while (!content.empty()) {
            const ssize_t n = ::write(fd, content.data(), content.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                return false;
            }
            content.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

} // namespace

WriteOutcome ReplaceFile(int dir, const std::string& name, std::string_view content)
{
    auto failed = [&](int error) {
        return WriteOutcome { false, "cannot write " + name + ": " + std::strerror(error) };
    };
    std::string temp;
    Fd out;
    for (int attempt = 0; attempt < 8 && !out.valid(); ++attempt) {
        temp = RandomTempName();
        out = Fd(::openat(
            dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.valid() && errno != EEXIST)
            return failed(errno);
    }
    if (!out.valid())
        return failed(EEXIST);
    int error = 0;
    if (!WriteAll(out.get(), content) || ::fsync(out.get()) != 0)
        error = errno;
    // close() can be where a network file system reports the failed write.
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(dir, temp.c_str(), 0);
        return failed(error);
    }
    // The rename lives in the folder: it reaches the device with the folder's own flush.
    if (::fsync(dir) != 0 && errno != EINVAL && errno != EROFS)
        return failed(errno);
    return { true, {} };
}

WholeFile ReadWholeFile(int dir, const std::string& name)
{
    WholeFile file;
    Fd in(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0) {
        const bool absent = errno == ENOENT;
        file.status = absent ? WholeFile::Status::Absent : WholeFile::Status::Failed;
        file.message = absent ? "no " + name : name + ": " + std::strerror(errno);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.status = WholeFile::Status::Failed;
        file.message = name + " is not a file";
        return file;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            file.status = WholeFile::Status::Failed;
            file.message = name + ": " + std::strerror(errno);
            file.text.clear();
            return file;
        }
        if (n == 0)
            break;
        file.text.append(buffer, static_cast<std::size_t>(n));
    }
    file.status = WholeFile::Status::Read;
    return file;
}

} // namespace splitmere
