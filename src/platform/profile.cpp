// Profile files: one pass over the lines finds the section and the key, a
// read cuts the value out, a write splices the file and replaces it whole
// through a new file and a rename.
#include "profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
QString resolvedPath(const QString &path)
{
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink(); ++depth) {
        if (depth == MaxLinkDepth)
            return {};
        info.setFile(info.symLinkTarget());
    }
    return info.filePath();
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

private:
    int m_fd;
};

// Says once per file and run that a file is too large to be a profile.
void reportTooLarge(const QString &path)
{
    static QSet<QString> reported;
    if (!reported.contains(path)) {
        reported.insert(path);
        qWarning("%s: larger than %lld MiB, this is no settings file: it reads as empty and is left as it is",
                 qPrintable(QDir::toNativeSeparators(path)), MaxProfileSize / (1024 * 1024));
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
FileContents contents(const QString &path)
{
    FileContents found;
    if (path.isEmpty())
        return found;
    // Not blocking: a named pipe is opened only to be turned down.
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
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

enum class Claim { Ours, Gone, Refused };

// Locks fd and says whether it is a plain file of its own that still has the
// name, or is gone from it (a game that held the lock before us renamed it).
Claim claim(int fd, int folder, const QByteArray &name)
{
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)
        || opened.st_nlink > 1)
        return Claim::Refused;
    if (opened.st_nlink == 0 || ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !sameFile(opened, named))
        return Claim::Gone;
    return Claim::Ours;
}

// The new file beside the settings, opened and locked for us: a write that
// was cut short left it behind, and it is reused. Another write under way
// holds its lock, and then nothing is written. A name that is no plain file
// of its own (a link, a folder, a file with other names) is left alone.
int openNewFile(int folder, const QByteArray &name)
{
    constexpr int Flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | Flags, 0666);
        if (fd < 0 && errno == EACCES) {
            // A copy we may not write to goes, under its lock, and the name is made anew.
            const Descriptor left(::openat(folder, name.constData(), O_RDONLY | Flags));
            if (!left)
                return -1;
            const Claim claimed = claim(left.get(), folder, name);
            if (claimed == Claim::Refused || (claimed == Claim::Ours && ::unlinkat(folder, name.constData(), 0) != 0))
                return -1;
            continue;
        }
        if (fd < 0)
            return -1;
        const Claim claimed = claim(fd, folder, name);
        if (claimed == Claim::Ours)
            return fd;
        ::close(fd);
        if (claimed == Claim::Refused)
            return -1;
    }
    return -1;
}

// Replaces the file's contents with bytes, all or nothing: they go to a new
// file in the same folder, are synced to the disk and renamed over the old
// file, so a crash or a full disk leaves the old file whole. old is the
// replaced file's status, or nothing for a new file.
bool replaceContents(const QString &path, QByteArrayView bytes, const std::optional<struct stat> &old)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    const QByteArray newName = '.' + name + ".new";
    const Descriptor folder(::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return false;
    const Descriptor file(openNewFile(folder.get(), newName));
    if (!file)
        return false;
    // What we could not finish goes, so that no stray file is left and a full
    // disk gets its space back; the lock we hold makes the name ours.
    const auto giveUp = [&] {
        ::unlinkat(folder.get(), newName.constData(), 0);
        return false;
    };

    // Keep the owner and group where we may (root saving a player's file);
    // otherwise the file becomes ours, as any editor's save would make it.
    // The mode comes after the owner, whose change clears set-id bits.
    if (old)
        std::ignore = ::fchown(file.get(), old->st_uid, old->st_gid);
    if (::fchmod(file.get(), old ? old->st_mode & 07777 : newFileMode()) != 0 || ::ftruncate(file.get(), 0) != 0)
        return giveUp();
    // Every byte written and on the disk before the name moves: a full disk
    // or an I/O error may show only in the sync.
    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0)
        return giveUp();
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) != 0 || ::fstatat(folder.get(), newName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !sameFile(opened, named))
        return false; // the name is no longer ours to remove
    if (qint64(opened.st_size) != bytes.size())
        return giveUp();
    if (::renameat(folder.get(), newName.constData(), folder.get(), name.constData()) != 0)
        return giveUp();
    // The rename itself goes to the disk with the folder; a file system that
    // cannot sync folders has done all it can.
    if (const Descriptor readable(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        readable)
        ::fsync(readable.get());
    return true;
}

} // namespace

ProfileSnapshot::ProfileSnapshot(const QString &path)
    : m_path(path)
{
    FileContents file = contents(resolvedPath(path));
    if (file.tooLarge)
        reportTooLarge(resolvedPath(path));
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
    const QString target = resolvedPath(m_path);
    std::optional<Stamp> now;
    if (!target.isEmpty() && ::stat(QFile::encodeName(target).constData(), &info) == 0 && S_ISREG(info.st_mode))
        now = stampOf(info);
    return now == m_stamp;
}

QByteArray readProfileString(const QString &path, QByteArrayView section, QByteArrayView key)
{
    return ProfileSnapshot(path).value(section, key);
}

// A write changes the bytes of one value, or adds one entry line, or appends
// the section with its entry at the end of the file; every other byte stays.
bool writeProfileString(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value,
                        const QString &startFrom)
{
    section = trimmed(section);
    key = trimmed(key);
    if (!storable(section, key, value))
        return false;

    const QString target = resolvedPath(path);
    if (target.isEmpty())
        return false;
    std::optional<struct stat> existing;
    if (struct stat info {}; ::stat(QFile::encodeName(target).constData(), &info) == 0)
        existing = info;
    else if (errno != ENOENT)
        return false;

    QByteArray old;
    if (existing) {
        // A read-only file stays as it is even where its folder would let us
        // replace it; and what cannot be read cannot be kept.
        if (!S_ISREG(existing->st_mode) || ::access(QFile::encodeName(target).constData(), W_OK) != 0)
            return false;
        FileContents file = contents(target);
        if (file.tooLarge)
            reportTooLarge(target);
        if (!file.bytes)
            return false;
        old = std::move(*file.bytes);
    } else if (!startFrom.isEmpty()) {
        // A default that cannot be read is none, as a read finds it.
        FileContents file = contents(resolvedPath(startFrom));
        if (file.bytes)
            old = std::move(*file.bytes);
    }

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

    // Storing the value that is there already leaves the file untouched.
    if (existing && updated == old)
        return true;
    if (updated.size() > MaxProfileSize)
        return false;
    return replaceContents(target, updated, existing);
}

} // namespace platform
