#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileReadAll(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st{};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= limit;
    if (ok) {
        // Read straight into the buffer; a file that grows meanwhile is read up to the limit.
        std::size_t used = 0;
        bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
        for (;;) {
            if (used == bytes.size()) {
                if (bytes.size() > limit) {
                    ok = false;
                    break;
                }
                bytes.resize(std::min<std::size_t>(bytes.size() * 2, limit + 1));
            }
            const ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            used += static_cast<std::size_t>(n);
        }
        if (used > limit)
            ok = false;
        bytes.resize(used);
    }
    close(fd);
    return ok;
}
