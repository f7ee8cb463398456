// Profile files: one pass over the lines finds the section and the key, a
// read cuts the value out, a write splices the file and replaces it whole.
#include "profile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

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

// The whole file, or nothing when it is missing, unreadable or no regular
// file: a folder, or a device or pipe that might block or never end.
std::optional<QByteArray> contents(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Whether an entry would read back as it is written: a line break or a NUL
// would split or cut its line, "]" would end the section name and "=" the
// key early, and a key that begins with ";" or "[" reads as a comment or a
// header.
bool storable(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    auto breaksLine = [](QByteArrayView text) {
        return text.contains('\r') || text.contains('\n') || text.contains('\0');
    };
    return !key.isEmpty() && !key.startsWith(';') && !key.startsWith('[') && !key.contains('=')
        && !section.contains(']') && !breaksLine(section) && !breaksLine(key) && !breaksLine(value);
}

// Replaces the file's contents with bytes, all or nothing: they go to a new
// file in the same folder that is then renamed over the old one, so a crash
// or a full disk leaves the old file whole. QSaveFile gives the new file the
// old one's permissions. Only where the folder takes no new file but the file
// itself is writable is it rewritten in place.
bool replaceContents(const QString &path, QByteArrayView bytes)
{
    struct stat old {};
    const bool existed = ::stat(QFile::encodeName(path).constData(), &old) == 0;

    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Keep the owner and group where we may (root saving a player's file);
    // otherwise the file becomes ours, as any editor's save would make it.
    if (existed)
        std::ignore = ::fchown(file.handle(), old.st_uid, old.st_gid);
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

QByteArray readProfileString(const QString &path, QByteArrayView section, QByteArrayView key)
{
    const std::optional<QByteArray> file = contents(resolvedPath(path));
    if (!file)
        return {};
    const Lookup found = lookUp(*file, trimmed(section), trimmed(key));
    if (!found.keyFound)
        return {};

    QByteArrayView value = QByteArrayView(*file).sliced(found.valueBegin, found.valueEnd - found.valueBegin);
    // Windows hands the value on as a C string, so a NUL ends it.
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value = trimmed(value.first(nul));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return value.first(std::min(value.size(), MaxValueLength)).toByteArray();
}

// A write changes the bytes of one value, or adds one entry line, or appends
// the section with its entry at the end of the file; every other byte stays.
bool writeProfileString(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    section = trimmed(section);
    key = trimmed(key);
    if (!storable(section, key, value))
        return false;

    const QString target = resolvedPath(path);
    if (target.isEmpty())
        return false;
    const QFileInfo info(target);
    const bool existed = info.exists();
    QByteArray old;
    if (existed) {
        // A read-only file stays as it is even where its folder would let us
        // replace it; and what cannot be read cannot be kept.
        if (!info.isWritable())
            return false;
        std::optional<QByteArray> bytes = contents(target);
        if (!bytes)
            return false;
        old = std::move(*bytes);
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
    if (existed && updated == old)
        return true;
    return replaceContents(target, updated);
}

} // namespace platform
