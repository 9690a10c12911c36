#include "platform/file_system.h"

#include "platform/posix/write_whole.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new temporary file beside path, which only its owner may use until it is renamed.
int MakeTemporary(const std::filesystem::path& path, std::string& tmp)
{
    tmp = (FileDirectoryOf(path) / ("." + path.filename().string() + ".XXXXXX")).string();
    return mkostemp(tmp.data(), O_CLOEXEC);
}

} // namespace

FileReadFailure SystemFileRead(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {FileReadFailure::kSystem, errno};
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return {FileReadFailure::kSystem, errno};
    if (S_ISDIR(st.st_mode))
        return {FileReadFailure::kSystem, EISDIR};
    if (!S_ISREG(st.st_mode))
        return {FileReadFailure::kNotRegular};
    if (static_cast<std::uintmax_t>(st.st_size) > limit)
        return {FileReadFailure::kTooLarge};
    // Read straight into place; room for one byte more than the size shows a file that grows.
    std::size_t used = 0;
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (used == bytes.size()) {
            if (used > limit)
                return {FileReadFailure::kTooLarge};
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, limit + 1));
        }
        const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            bytes.resize(used);
            return {};
        } else if (errno != EINTR) {
            return {FileReadFailure::kSystem, errno};
        }
    }
}

int FileCanCreateBeside(const std::filesystem::path& path)
{
    std::string tmp;
    const int fd = MakeTemporary(path, tmp);
    if (fd < 0)
        return errno;
    close(fd);
    unlink(tmp.c_str());
    return 0;
}

int FileWriteReplacing(const std::filesystem::path& path, const std::string& content)
{
    std::string tmp;
    const int fd = MakeTemporary(path, tmp);
    if (fd < 0)
        return errno;
    // As any file the user makes: mkostemp gives the owner alone access.
    const mode_t mask = umask(0);
    umask(mask);
    int failed = fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
    if (!failed)
        failed = WriteWhole(fd, content);
    if (!failed && fsync(fd) != 0)
        failed = errno;
    if (close(fd) != 0 && !failed)
        failed = errno;
    if (!failed && rename(tmp.c_str(), path.c_str()) != 0)
        failed = errno;
    if (failed) {
        unlink(tmp.c_str());
        return failed;
    }
    // The rename itself lasts once the directory is on the disk too.
    const int dir = open(FileDirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}
