// Profile files: one pass over the lines finds the section and the key, a
// read cuts the value out, a write splices the file and replaces it whole
// through a new file and a rename.
#include "profile.h"

#include "paths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSet>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

namespace platform {
namespace {

// GetPrivateProfileStringA is called with a 511-byte buffer, and one byte of
// it goes to the terminator.
constexpr qsizetype MaxValueLength = 510;
// Links followed before a path counts as a loop, as many as Linux follows.
constexpr int MaxLinkDepth = 40;
// How long a write waits for another one to finish.
constexpr std::chrono::milliseconds LockWait{2000};
constexpr QByteArrayView Utf8Bom("\xEF\xBB\xBF");
// Lines the program adds end as Windows ends them, whatever the others do.
constexpr QByteArrayView NewLine("\r\n");

constexpr bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

constexpr bool isBreak(char c)
{
    return c == '\r' || c == '\n';
}

constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool isQuoted(QByteArrayView text)
{
    return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
}

// Only ASCII letters fold: the code page of the other bytes is unknown, and
// Latin-1 rules would make "\xC4" and "\xE4" one name in a Cyrillic file.
bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// Where each line ends. Both kinds of break are looked for with memchr and
// remembered until passed, which keeps a 50 MB file quick to scan even in a
// debug build.
class LineEnds
{
public:
    explicit LineEnds(QByteArrayView file)
        : m_file(file)
    {
    }

    // The offset of the first CR or LF from pos on, or the file's size.
    qsizetype from(qsizetype pos)
    {
        if (m_nextLf < pos)
            m_nextLf = find('\n', pos);
        if (m_nextCr < pos)
            m_nextCr = find('\r', pos);
        return std::min(m_nextLf, m_nextCr);
    }

private:
    qsizetype find(char c, qsizetype pos) const
    {
        const void *at = std::memchr(m_file.data() + pos, c, size_t(m_file.size() - pos));
        return at ? static_cast<const char *>(at) - m_file.data() : m_file.size();
    }

    QByteArrayView m_file;
    qsizetype m_nextLf = -1;
    qsizetype m_nextCr = -1;
};

// What one pass over the file found for a section and a key. Offsets count
// from the start of the file, the byte-order mark included.
struct Lookup
{
    bool sectionFound = false;
    bool keyFound = false;
    // The key's value, without the blanks around it.
    qsizetype valueBegin = 0;
    qsizetype valueEnd = 0;
    // Where a new entry goes: after the section's last entry line, or after
    // its header while it has none, so that comments and blank lines that
    // close the section stay below the entries, before the next header.
    qsizetype insertAt = 0;
    // That line is the last of the file and has no line break of its own.
    bool insertNeedsBreak = false;
};

Lookup lookUp(QByteArrayView file, QByteArrayView section, QByteArrayView key)
{
    Lookup found;
    bool inSection = false;
    LineEnds lineEnds(file);
    const char *const data = file.data();
    const qsizetype size = file.size();
    qsizetype pos = file.startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
    while (pos < size) {
        const qsizetype end = lineEnds.from(pos);
        qsizetype next = end;
        if (next < size)
            next += data[next] == '\r' && next + 1 < size && data[next + 1] == '\n' ? 2 : 1;
        qsizetype first = pos;
        pos = next;

        // Blank lines, comments and, outside the section, all but headers are
        // settled by their first byte: most lines of a long file end here.
        while (first < end && isBlank(data[first]))
            ++first;
        if (first == end || (data[first] != '[' && (!inSection || data[first] == ';')))
            continue;
        const QByteArrayView line = file.sliced(first, end - first);

        if (line.front() == '[') {
            // "[name" without its bracket opens nothing; like any other line
            // it may still be an entry.
            if (const qsizetype close = line.indexOf(']'); close > 0) {
                if (inSection)
                    return found; // only the first section of the name counts
                inSection = sameName(trimmed(line.sliced(1, close - 1)), section);
                if (inSection) {
                    found.sectionFound = true;
                    found.insertAt = next;
                    found.insertNeedsBreak = next == end;
                }
                continue;
            }
            if (!inSection)
                continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;

        found.insertAt = next;
        found.insertNeedsBreak = next == end;
        if (sameName(trimmed(line.first(equals)), key)) {
            const QByteArrayView value = trimmed(line.sliced(equals + 1));
            found.keyFound = true;
            found.valueBegin = value.data() - data;
            found.valueEnd = found.valueBegin + value.size();
            return found;
        }
    }
    return found;
}

// The file a path names at the end of any chain of symbolic links, so that a
// write replaces that file and leaves the links as they are; empty for a loop.
// Paths are bytes all the way: a name need not be text in any encoding.
QByteArray resolvedPath(const QByteArray &path)
{
    QByteArray at = path;
    for (int depth = 0;; ++depth) {
        struct stat info {};
        if (::lstat(at.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return at;
        if (depth == MaxLinkDepth)
            return {};
        QByteArray target(qsizetype(PATH_MAX), Qt::Uninitialized);
        const ssize_t n = ::readlink(at.constData(), target.data(), size_t(target.size()));
        if (n <= 0 || n == target.size())
            return at;
        target.truncate(n);
        at = target.startsWith('/') ? target : folderOf(at) + '/' + target;
    }
}

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

ProfileSnapshot::Stamp stampOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// A file descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Says once per file and run that a file is too large to be a profile.
void reportTooLarge(const QByteArray &path)
{
    static QSet<QByteArray> reported;
    if (!reported.contains(path)) {
        reported.insert(path);
        qWarning("basindrop: %s: larger than %lld MiB, this is no settings file: it reads as empty and is left as it is",
                 qPrintable(printablePath(path)), MaxProfileSize / (1024 * 1024));
    }
}

struct FileContents
{
    std::optional<QByteArray> bytes; // nothing: no file we may read
    bool tooLarge = false;
    std::optional<ProfileSnapshot::Stamp> stamp;
};

// The whole file, or nothing when it is missing, unreadable or no regular
// file: a folder, or a device or pipe that might block or never end. A file
// beyond the size limit is not read at all.
FileContents contents(const QByteArray &path)
{
    FileContents found;
    if (path.isEmpty())
        return found;
    // Not blocking: a named pipe is opened only to be turned down.
    const Descriptor file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return found;
    found.stamp = stampOf(info);
    if (info.st_size > MaxProfileSize) {
        found.tooLarge = true;
        return found;
    }
    // The file may grow while it is read: never more than one byte over the limit.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > MaxProfileSize) {
                found.tooLarge = true;
                return found;
            }
            bytes.resize(std::min<qsizetype>(2 * done + 4096, MaxProfileSize + 1));
        }
        const ssize_t n = ::read(file.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return found;
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    found.bytes = std::move(bytes);
    return found;
}

// What a read finds in a profile's bytes.
QByteArray valueIn(QByteArrayView file, QByteArrayView section, QByteArrayView key)
{
    const Lookup found = lookUp(file, trimmed(section), trimmed(key));
    if (!found.keyFound)
        return {};
    QByteArrayView value = file.sliced(found.valueBegin, found.valueEnd - found.valueBegin);
    // Windows hands the value on as a C string, so a NUL ends it.
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value = trimmed(value.first(nul));
    if (isQuoted(value))
        value = value.sliced(1, value.size() - 2);
    return value.first(std::min(value.size(), MaxValueLength)).toByteArray();
}

// Whether an entry would read back as it is written: a line break or a NUL
// would split or cut its line, "]" would end the section name and "=" the
// key early, a key that begins with ";" or "[" reads as a comment or a
// header; blanks around the value and a pair of quotes around it come off,
// and a value is read no longer than 510 bytes.
bool storable(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    auto breaksLine = [](QByteArrayView text) {
        return text.contains('\r') || text.contains('\n') || text.contains('\0');
    };
    return !key.isEmpty() && !key.startsWith(';') && !key.startsWith('[') && !key.contains('=')
        && !section.contains(']') && !breaksLine(section) && !breaksLine(key) && !breaksLine(value)
        && trimmed(value).size() == value.size() && !isQuoted(value) && value.size() <= MaxValueLength;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray shown(const QByteArray &path)
{
    return printablePath(path).toUtf8();
}

// What a name that is no plain file is, in words.
QByteArray kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "no plain file";
}

// What happened to one try at the new file beside the settings.
struct NewFile
{
    int fd = -1;        // ours and locked
    bool busy = false;  // another write holds it: worth waiting for
    QByteArray problem; // why it cannot be ours
};

enum class Claim { Ours, Gone, Busy, Refused };

// Locks fd and says whether it is a plain file of its own that still has the
// name, or is gone from it (a write that held the lock before us renamed it).
Claim claim(int fd, int folder, const QByteArray &name, const QByteArray &path, QByteArray *problem)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0) {
        *problem = because(shown(path), errno);
        return Claim::Refused;
    }
    if (!S_ISREG(opened.st_mode)) {
        *problem = shown(path) + " is " + kindOf(opened.st_mode) + ", not a file a save left behind";
        return Claim::Refused;
    }
    if (opened.st_nlink > 1) {
        *problem = shown(path) + " has another name too (a hard link): it is not a file a save left behind";
        return Claim::Refused;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Claim::Busy;
        *problem = because("cannot lock " + shown(path), errno);
        return Claim::Refused;
    }
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0
        || ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, named))
        return Claim::Gone;
    return Claim::Ours;
}

// The new file beside the settings, opened and locked for us: a write that
// was cut short left it behind, and it is reused. Another write under way
// holds its lock. A name that is no plain file of its own (a link, a folder,
// a pipe, a file with other names) is left alone, and so is a copy that
// another user owns and we may not open.
NewFile openNewFile(int folder, const QByteArray &name, const QByteArray &path)
{
    constexpr int Flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    NewFile result;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | Flags, 0666);
        if (fd < 0 && errno == EACCES) {
            struct stat left {};
            if (::fstatat(folder, name.constData(), &left, AT_SYMLINK_NOFOLLOW) != 0) {
                result.problem = because("cannot create " + shown(path), EACCES);
                return result;
            }
            // A copy of our own that we may not open (mode 0000): it is ours to open.
            if (S_ISREG(left.st_mode) && left.st_uid == ::geteuid() && left.st_nlink == 1
                && ::fchmodat(folder, name.constData(), 0600, 0) == 0)
                continue;
            // Someone else's copy goes, under its lock, and the name is made anew.
            const Descriptor other(::openat(folder, name.constData(), O_RDONLY | Flags));
            if (!other) {
                result.problem = because(shown(path) + " belongs to another user", errno);
                return result;
            }
            switch (claim(other.get(), folder, name, path, &result.problem)) {
            case Claim::Ours:
                if (::unlinkat(folder, name.constData(), 0) != 0) {
                    result.problem = because("cannot remove " + shown(path), errno);
                    return result;
                }
                continue;
            case Claim::Gone:
                continue;
            case Claim::Busy:
                result.busy = true;
                return result;
            case Claim::Refused:
                return result;
            }
        }
        if (fd < 0) {
            struct stat left {};
            if ((errno == ELOOP || errno == EISDIR || errno == ENXIO)
                && ::fstatat(folder, name.constData(), &left, AT_SYMLINK_NOFOLLOW) == 0)
                result.problem = shown(path) + " is " + kindOf(left.st_mode) + ", not a file a save left behind";
            else
                result.problem = because("cannot create " + shown(path), errno);
            return result;
        }
        switch (claim(fd, folder, name, path, &result.problem)) {
        case Claim::Ours:
            result.fd = fd;
            return result;
        case Claim::Gone:
            ::close(fd);
            continue;
        case Claim::Busy:
            ::close(fd);
            result.busy = true;
            return result;
        case Claim::Refused:
            ::close(fd);
            return result;
        }
    }
    // Each copy we opened was renamed by another write before we had its lock:
    // another program is saving, one save after another, and is waited for
    // as a held lock is (a loaded machine can hold us between open and lock
    // for as long as a whole save of theirs takes).
    result.busy = true;
    return result;
}

// openNewFile, waiting a while for another write to finish: every write
// holds the new file's lock while it reads, splices and renames, which takes
// a few milliseconds, so a lock held for LockWait is held by a program that
// hangs (or by hand). Each rename, removal or closing in the folder after a
// try wakes the wait at once; a lock given up without any of them, or while
// we were trying, is seen within 20 ms. Without a watch (no inotify
// instance left to this user) each try comes 20 ms after the last.
NewFile lockNewFile(int folder, const QByteArray &folderPath, const QByteArray &name, const QByteArray &path)
{
    QDeadlineTimer deadline(LockWait);
    Descriptor watch;
    bool watchTried = false;
    for (;;) {
        NewFile file = openNewFile(folder, name, path);
        if (!file.busy)
            return file;
        if (deadline.hasExpired()) {
            file.problem = shown(path) + " is held by another program that is saving the settings, for "
                + QByteArray::number(LockWait.count()) + " ms now";
            return file;
        }
        if (!watchTried) {
            // The lock may have gone before the watch began: one more try first.
            watchTried = true;
            watch.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
            if (watch)
                ::inotify_add_watch(watch.get(), folderPath.constData(),
                                    IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
            continue;
        }
        // Our own try opened and closed the new file, and the watch saw that
        // too: what woke us and what we did are read off, so that only what
        // the other program does from now on ends the wait (a wake-up for
        // our own closing would have us spin on the lock).
        char events[4096];
        while (watch && ::read(watch.get(), events, sizeof events) > 0) {
        }
        // poll skips a negative descriptor: without a watch it only waits.
        pollfd ready{watch.get(), POLLIN, 0};
        ::poll(&ready, 1, int(std::min<qint64>(20, std::max<qint64>(1, deadline.remainingTime()))));
    }
}

// The file a write starts from, as it is at the moment.
struct Current
{
    std::optional<struct stat> existing; // the replaced file's status; nothing for a new file
    QByteArray bytes;
    QByteArray problem; // why it cannot be replaced
    bool tooLarge = false;
};

Current currentFile(const QByteArray &target, const QByteArray &startFrom)
{
    Current now;
    if (struct stat info {}; ::stat(target.constData(), &info) == 0) {
        now.existing = info;
    } else if (errno != ENOENT) {
        now.problem = because(shown(target), errno);
        return now;
    }
    if (now.existing) {
        // A read-only file stays as it is even where its folder would let us
        // replace it; and what cannot be read cannot be kept.
        if (!S_ISREG(now.existing->st_mode)) {
            now.problem = shown(target) + " is " + kindOf(now.existing->st_mode);
            return now;
        }
        if (::access(target.constData(), W_OK) != 0) {
            now.problem = shown(target) + " is read-only";
            return now;
        }
        FileContents file = contents(target);
        if (file.tooLarge) {
            // The line about it says that it is left as it is.
            reportTooLarge(target);
            now.tooLarge = true;
            return now;
        }
        if (!file.bytes) {
            now.problem = because("cannot read " + shown(target), errno ? errno : EIO);
            return now;
        }
        now.bytes = std::move(*file.bytes);
    } else if (!startFrom.isEmpty()) {
        // A default that cannot be read is none, as a read finds it.
        FileContents file = contents(resolvedPath(startFrom));
        if (file.bytes)
            now.bytes = std::move(*file.bytes);
    }
    return now;
}

// The file's bytes with value stored under key in section: the bytes of one
// value changed, or one entry line added, or the section with its entry
// appended at the end of the file; every other byte stays.
QByteArray spliced(const QByteArray &old, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    const Lookup found = lookUp(old, section, key);
    const QByteArrayView before(old);
    QByteArray updated;
    // Room for the names, the value and the few bytes of punctuation around
    // them, so that a long file is copied once.
    updated.reserve(old.size() + section.size() + key.size() + value.size() + 16);
    if (found.keyFound) {
        updated.append(before.first(found.valueBegin)).append(value).append(before.sliced(found.valueEnd));
    } else if (found.sectionFound) {
        updated.append(before.first(found.insertAt));
        if (found.insertNeedsBreak)
            updated.append(NewLine);
        updated.append(key).append('=').append(value).append(NewLine);
        updated.append(before.sliced(found.insertAt));
    } else {
        updated.append(before);
        const qsizetype start = before.startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
        if (before.size() > start && !isBreak(before.back()))
            updated.append(NewLine);
        updated.append('[').append(section).append(']').append(NewLine);
        updated.append(key).append('=').append(value).append(NewLine);
    }
    return updated;
}

// What a write makes of the file as it is now: the new bytes, or nothing
// when the file stays as it is (declined, or the value is there already).
struct Plan
{
    ProfileWrite::Outcome outcome = ProfileWrite::Failed;
    QByteArray bytes; // for Stored: the new contents, empty when nothing changes
    QByteArray problem;
    std::optional<struct stat> existing;
};

Plan plan(const Current &now, QByteArrayView section, QByteArrayView key, const ProfileChange &change)
{
    Plan result;
    result.existing = now.existing;
    if (!now.problem.isEmpty() || now.tooLarge) {
        result.problem = now.problem;
        return result;
    }
    const std::optional<QByteArray> value = change(valueIn(now.bytes, section, key));
    if (!value) {
        result.outcome = ProfileWrite::Declined;
        return result;
    }
    if (!storable(section, key, *value)) {
        result.problem = "\"" + key.toByteArray() + "=" + *value + "\" would not read back as written";
        return result;
    }
    QByteArray updated = spliced(now.bytes, section, key, *value);
    result.outcome = ProfileWrite::Stored;
    // Storing the value that is there already leaves the file untouched.
    if (now.existing && updated == now.bytes)
        return result;
    if (updated.size() > MaxProfileSize) {
        result.outcome = ProfileWrite::Failed;
        result.problem = "the settings would grow beyond " + QByteArray::number(MaxProfileSize / (1024 * 1024))
            + " MiB";
        return result;
    }
    result.bytes = std::move(updated);
    return result;
}

ProfileWrite failed(QByteArray problem)
{
    return {ProfileWrite::Failed, std::move(problem)};
}

// Replaces the file's contents with bytes, all or nothing, through the new
// file we hold locked: synced to the disk and renamed over the old file, so
// a crash or a full disk leaves the old file whole.
ProfileWrite replaceContents(int folder, const QByteArray &folderPath, int file, const QByteArray &newName,
                             const QByteArray &newPath, const QByteArray &name, QByteArrayView bytes,
                             const std::optional<struct stat> &old)
{
    // What we could not finish goes, so that no stray file is left and a full
    // disk gets its space back; the lock we hold makes the name ours.
    const auto giveUp = [&](const QByteArray &what) {
        const int error = errno;
        ::unlinkat(folder, newName.constData(), 0);
        return failed(because(what, error));
    };

    // Keep the owner and group where we may (root saving a player's file);
    // otherwise the file becomes ours, as any editor's save would make it.
    // The mode comes after the owner, whose change clears set-id bits.
    if (old)
        std::ignore = ::fchown(file, old->st_uid, old->st_gid);
    if (::fchmod(file, old ? old->st_mode & 07777 : newFileMode()) != 0 || ::ftruncate(file, 0) != 0)
        return giveUp("cannot prepare " + shown(newPath));
    // Every byte written and on the disk before the name moves: a full disk
    // or an I/O error may show only in the sync.
    if (!writeAll(file, bytes) || ::fsync(file) != 0)
        return giveUp("cannot write " + shown(newPath));
    struct stat opened {};
    struct stat named {};
    if (::fstat(file, &opened) != 0 || ::fstatat(folder, newName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !sameFile(opened, named))
        return failed(shown(newPath) + " was taken away during the save"); // no longer ours to remove
    if (qint64(opened.st_size) != bytes.size()) {
        errno = EIO;
        return giveUp("cannot write " + shown(newPath));
    }
    if (::renameat(folder, newName.constData(), folder, name.constData()) != 0)
        return giveUp("cannot rename " + shown(newPath));
    // The rename itself goes to the disk with the folder; a file system that
    // cannot sync folders has done all it can.
    if (const Descriptor readable(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); readable)
        ::fsync(readable.get());
    return {ProfileWrite::Stored, {}};
}

} // namespace

QString printablePath(const QByteArray &path)
{
    const QString text = QString::fromUtf8(path);
    if (text.toUtf8() == path)
        return text;
    // Bytes that are no UTF-8 show as \xNN, the way a shell would write them.
    QString escaped;
    for (const char c : path) {
        if (uchar(c) < 0x80)
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return escaped;
}

ProfileSnapshot::ProfileSnapshot(const QByteArray &path)
    : m_path(path)
{
    const QByteArray target = resolvedPath(path);
    FileContents file = contents(target);
    if (file.tooLarge)
        reportTooLarge(target);
    m_bytes = std::move(file.bytes);
    m_stamp = file.stamp;
}

QByteArray ProfileSnapshot::value(QByteArrayView section, QByteArrayView key) const
{
    return m_bytes ? valueIn(*m_bytes, section, key) : QByteArray();
}

bool ProfileSnapshot::isCurrent() const
{
    struct stat info {};
    const QByteArray target = resolvedPath(m_path);
    std::optional<Stamp> now;
    if (!target.isEmpty() && ::stat(target.constData(), &info) == 0 && S_ISREG(info.st_mode))
        now = stampOf(info);
    return now == m_stamp;
}

QByteArray readProfileString(const QByteArray &path, QByteArrayView section, QByteArrayView key)
{
    return ProfileSnapshot(path).value(section, key);
}

ProfileWrite writeProfileString(const QByteArray &path, QByteArrayView section, QByteArrayView key,
                                QByteArrayView value, const QByteArray &startFrom)
{
    if (!storable(trimmed(section), trimmed(key), value))
        return failed("\"" + trimmed(key).toByteArray() + "=" + value.toByteArray() + "\" would not read back as written");
    const QByteArray stored = value.toByteArray();
    return updateProfileString(path, section, key, [&](QByteArrayView) { return std::optional(stored); }, startFrom);
}

ProfileWrite updateProfileString(const QByteArray &path, QByteArrayView section, QByteArrayView key,
                                 const ProfileChange &change, const QByteArray &startFrom)
{
    section = trimmed(section);
    key = trimmed(key);
    const QByteArray target = resolvedPath(path);
    if (target.isEmpty())
        return failed(because(shown(path), ELOOP));

    // A write that changes nothing is settled on the file as it is, without
    // a lock and without touching the folder: it is as if it came at the
    // moment of that read.
    Plan planned = plan(currentFile(target, startFrom), section, key, change);
    if (planned.outcome != ProfileWrite::Stored || planned.bytes.isEmpty())
        return {planned.outcome, planned.problem};

    const QByteArray folderPath = folderOf(target);
    const QByteArray name = nameOf(target);
    const QByteArray newName = '.' + name + ".new";
    const QByteArray newPath = folderPath + '/' + newName;
    const Descriptor folder(::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return failed(because(shown(folderPath), errno));
    NewFile locked = lockNewFile(folder.get(), folderPath, newName, newPath);
    if (locked.fd < 0)
        return failed(locked.problem);
    const Descriptor file(locked.fd);

    // The file is read again under the lock: whatever another write stored
    // since the first look stays, and the change sees it.
    planned = plan(currentFile(target, startFrom), section, key, change);
    if (planned.outcome != ProfileWrite::Stored || planned.bytes.isEmpty()) {
        ::unlinkat(folder.get(), newName.constData(), 0);
        return {planned.outcome, planned.problem};
    }
    return replaceContents(folder.get(), folderPath, file.get(), newName, newPath, name, planned.bytes,
                           planned.existing);
}

} // namespace platform
