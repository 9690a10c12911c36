#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
