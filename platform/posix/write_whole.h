#pragma once
// Writing all of a short text to a descriptor, through interrupted and partial writes.
#include <cerrno>
#include <cstddef>
#include <string_view>

#include <unistd.h>

// 0 once every byte is written, else the errno of the write that failed (EIO for one that
// wrote nothing).
inline int WriteWhole(int fd, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}
