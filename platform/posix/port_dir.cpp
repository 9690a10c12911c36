/*
 * Chooses the directory that holds the COM aliases and checks who may write there. The choice
 * lives in one process-wide object, where an empty portDir stands for the default.
 */
#include "platform/posix/port_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

PortPaths& ActivePortPaths()
{
    static PortPaths paths;
    return paths;
}

std::string DefaultPortDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/brisko/ports";
    return "/tmp/brisko-" + std::to_string(getuid()) + "/ports";
}

std::string EffectivePortDirectory(const PortPaths& paths)
{
    return paths.portDir.empty() ? DefaultPortDirectory() : paths.portDir;
}

bool PortDirectoryIsSafe(const std::string& dir)
{
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0)
        return false;
    // The mask 077 covers the group and other bits: 0700 passes, while 0750 leaves 050 and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool EnsurePortDirectory(const std::string& dir)
{
    // Each missing level is made private; existing levels (such as /tmp) are left alone.
    for (size_t pos = 1; pos != std::string::npos;) {
        // For "/a/b" the passes make "/a", then "/a/b": at npos substr takes the whole string and
        // the loop ends.
        pos = dir.find('/', pos + 1);
        const std::string level = dir.substr(0, pos);
        if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return PortDirectoryIsSafe(dir);
}

PortDirectoryUse UsePortDirectory(const std::string& dir, std::string* problem)
{
    // Set before the checks, so the choice stands even when Unsafe is returned; look-ups then
    // ignore its aliases.
    ActivePortPaths().portDir = dir;
    std::string why;
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0)
        why = errno == ENOENT ? dir + " does not exist" : dir + ": " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        why = dir + " is not a directory";
    else if (!PortDirectoryIsSafe(dir))
        why = "the port directory must be a directory of yours with no access for group or others";
    if (why.empty())
        return PortDirectoryUse::Used;
    if (problem)
        *problem = std::move(why);
    return PortDirectoryUse::Unsafe;
}
