#include "platform/posix/port_paths.h"
#include "platform/posix/write_whole.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The owner record is locked with an open-file-description lock: the kernel drops it when the
// owner's last descriptor goes, so it needs no process id that could be reused, works the same
// across PID namespaces, and a check (F_OFD_GETLK) takes nothing, so a tool looking at the
// record never makes a board's own lock fail.

namespace {

constexpr size_t kRecordLimit = 4096;

std::string AliasPath(const std::string& dir, unsigned number)
{
    return dir + "/COM" + std::to_string(number);
}

std::string RecordPath(const std::string& dir, unsigned number)
{
    return AliasPath(dir, number) + ".owner";
}

bool ReadLink(const std::string& path, std::string* target)
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer)
        return false;
    target->assign(buffer, static_cast<size_t>(n));
    return true;
}

bool IsDangling(const std::string& link)
{
    struct stat st{};
    return stat(link.c_str(), &st) != 0 && errno == ENOENT;
}

int OpenRecord(const std::string& path, int access)
{
    const int fd = open(path.c_str(), access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The target the record names: its first line.
bool RecordTarget(int fd, std::string* target)
{
    char buffer[kRecordLimit];
    size_t have = 0;
    while (have < sizeof buffer) {
        const ssize_t n = pread(fd, buffer + have, sizeof buffer - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += static_cast<size_t>(n);
    }
    const std::string text(buffer, have);
    const size_t newline = text.find('\n');
    if (newline == std::string::npos)
        return false;
    *target = text.substr(0, newline);
    return true;
}

struct flock WholeFile(short type)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

bool HoldLock(int fd)
{
    struct flock lock = WholeFile(F_WRLCK);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when somebody holds the record's lock; a record the kernel cannot tell about counts as held.
bool LockHeld(int fd)
{
    struct flock lock = WholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return true;
    return lock.l_type != F_UNLCK;
}

bool SameFile(const std::string& path, int fd)
{
    struct stat a{}, b{};
    return lstat(path.c_str(), &a) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Boards claiming and releasing numbers in one directory take turns under a lock on the
// directory itself; tools only look and never wait for it.
class DirectoryTurn {
public:
    explicit DirectoryTurn(const std::string& dir)
        : m_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd >= 0)
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~DirectoryTurn()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    DirectoryTurn(const DirectoryTurn&) = delete;
    DirectoryTurn& operator=(const DirectoryTurn&) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The record for a claim, whole and locked under a temporary name; -1 on failure.
int PrepareRecord(const std::string& dir, const std::string& target, std::string* temp)
{
    *temp = dir + "/.owner-XXXXXX";
    const int fd = mkostemp(temp->data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    const std::string text = target + "\n" + std::to_string(getpid()) + "\n";
    if (WriteWhole(fd, text) != 0 || fchmod(fd, 0600) != 0 || !HoldLock(fd)) {
        close(fd);
        unlink(temp->c_str());
        return -1;
    }
    return fd;
}

// Removes an alias that is in the way but belongs to nobody: one left by a board that has ended,
// or a link that leads nowhere and that no record claims. Called in the directory's turn.
bool RemoveIfStale(const std::string& dir, unsigned number)
{
    const std::string alias = AliasPath(dir, number);
    struct stat st{};
    if (lstat(alias.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    const ComAliasState state = ComAliasStateOf(dir, number);
    const bool stale = state == ComAliasState::Stale || (state == ComAliasState::HandMade && IsDangling(alias));
    return stale && unlink(alias.c_str()) == 0;
}

} // namespace

ComAliasState ComAliasStateOf(const std::string& dir, unsigned number)
{
    const std::string alias = AliasPath(dir, number);
    std::string linkTarget;
    struct stat st{};
    if (lstat(alias.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !ReadLink(alias, &linkTarget))
        return ComAliasState::None;
    const int fd = OpenRecord(RecordPath(dir, number), O_RDONLY);
    if (fd < 0)
        return ComAliasState::HandMade;
    std::string recorded;
    ComAliasState state = ComAliasState::HandMade;
    // A record about another target is no word on this alias, which may have been made by hand since.
    if (RecordTarget(fd, &recorded) && recorded == linkTarget)
        state = LockHeld(fd) ? ComAliasState::Owned : ComAliasState::Stale;
    close(fd);
    return state;
}

std::string StaleAliasText(unsigned number)
{
    return "no such device: COM" + std::to_string(number) + " was left by a board that has ended";
}

bool ClaimComAlias(const std::string& dir, unsigned first, unsigned last, const std::string& target,
                   ComAliasClaim* claim)
{
    *claim = ComAliasClaim{};
    if (target.empty() || target.find('\n') != std::string::npos)
        return false;
    DirectoryTurn turn(dir);
    if (!turn.ok())
        return false;
    std::string temp;
    const int fd = PrepareRecord(dir, target, &temp);
    if (fd < 0)
        return false;
    for (unsigned n = first; n <= last; ++n) {
        const std::string alias = AliasPath(dir, n);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (symlink(target.c_str(), alias.c_str()) == 0) {
                const std::string record = RecordPath(dir, n);
                if (rename(temp.c_str(), record.c_str()) != 0) {
                    unlink(alias.c_str());
                    close(fd);
                    unlink(temp.c_str());
                    return false;
                }
                *claim = ComAliasClaim{.number = n, .alias = alias, .record = record, .target = target, .lockFd = fd};
                return true;
            }
            if (errno != EEXIST || !RemoveIfStale(dir, n))
                break;
        }
    }
    close(fd);
    unlink(temp.c_str());
    return false;
}

void ReleaseComAlias(ComAliasClaim* claim)
{
    if (claim->lockFd < 0)
        return;
    {
        const std::string dir = claim->alias.substr(0, claim->alias.find_last_of('/'));
        DirectoryTurn turn(dir);
        const bool recordOurs = SameFile(claim->record, claim->lockFd);
        std::string linkTarget;
        // Only what is still ours goes: an alias remade by hand since stays.
        if (recordOurs && ReadLink(claim->alias, &linkTarget) && linkTarget == claim->target)
            unlink(claim->alias.c_str());
        if (recordOurs)
            unlink(claim->record.c_str());
    }
    close(claim->lockFd);
    claim->lockFd = -1;
}
