// Profile (INI) files read and written the way Windows' profile functions
// treat a hand-edited file, for the program's settings file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>

namespace platform {

// Each call reads the file afresh and its bytes are taken as they are, in
// whatever 8-bit code page it was written:
// - A section opens with a line "[name]"; blanks and tabs around the name do
//   not count, nor does anything after the "]". A line "key=value" is an entry
//   of the section above it; the key ends at the first "=", and blanks and
//   tabs around key and value do not count. A line that starts with ";" is a
//   comment, one without "=" is no entry, entries above the first section
//   belong to none.
// - Names match whatever the case of their ASCII letters. Only the first
//   section of a name is searched, and the first entry of a key in it wins.
// - Lines end in CR LF, LF or a lone CR, the last one maybe in nothing; a
//   UTF-8 byte-order mark at the start of the file is skipped.
// - Blanks and tabs around section and key as passed in do not count either.
// - A file larger than MaxProfileSize is no profile the program wrote: it
//   reads as empty and is never replaced, and the first call that meets it
//   says so in one line on stderr. No more than that is ever held in memory.
//
// A read removes one pair of matching quotes (" or ') around the value, cuts
// it at a NUL byte and then at 510 bytes, and gives empty text for a missing
// or unreadable file, section or key, and for anything but a regular file.
//
// A write changes only the bytes of the value where the key is found (the
// file's own spelling of the names stays); otherwise it adds "key=value"
// after the section's last entry, or right after its header, or appends the
// section and the entry at the end of the file. Lines it adds end in CR LF;
// every other byte of the file stays as it was. Storing the value that is
// there already touches nothing.
//
// The new contents go to the file ".<name>.new" beside the old one, are
// synced to the disk and renamed over it, with the old one's permissions and,
// where we may, owner: at any moment the file is the old one or the new one,
// whole. That new file is also the lock of the writes: a write takes it
// before it reads the file it changes, so that two programs writing at once
// each keep what the other stored; a write finds it locked waits up to 2 s
// for the other write to end. A write cut short by a crash leaves at most
// that one file behind, and the next write reuses it (one of ours that we may
// not open is made ours again). A symbolic link is followed to its target
// and left as it is. The file is never rewritten in place: a folder that
// takes no new file takes no write.
//
// A write fails, and the file stays as it was byte for byte, when any step
// of it fails (a full disk included), when the file is read-only, unreadable
// or no regular file, when the folder takes no file, when the new file's
// name is taken by something else (a folder, a link, a pipe, a file with
// other names, another user's file we may not open) or stays locked, and
// when the entry would not read back as written: a line break or NUL
// anywhere, "]" in the section, an empty key, "=" in the key, a key that
// begins with ";" or "[", a value with blanks or tabs at either end, a value
// in a pair of matching quotes, a value over 510 bytes, or a file that would
// grow beyond MaxProfileSize. It then says why, naming the file in the way.
//
// Paths are bytes, as the file system has them; the QString forms encode
// theirs with QFile::encodeName.

constexpr qint64 MaxProfileSize = 64 * 1024 * 1024;

// What became of a write.
struct ProfileWrite
{
    enum Outcome {
        Stored,   // the file holds the value (maybe it did already)
        Declined, // the change left the value as it was
        Failed,
    };
    Outcome outcome = Failed;
    // For Failed: why, in words that name the file or folder in the way;
    // empty when that has been said already (a file too large to be a
    // profile is, the first time it is met).
    QByteArray problem;

    explicit operator bool() const { return outcome != Failed; }
};

// The value to store, made from the value stored now as a read finds it;
// nothing leaves the file as it is.
using ProfileChange = std::function<std::optional<QByteArray>(QByteArrayView stored)>;

// The value stored under key in section of the profile file at path, as the
// Windows profile functions read it with an empty default; at most 510 bytes.
QByteArray readProfileString(const QByteArray &path, QByteArrayView section, QByteArrayView key);
inline QByteArray readProfileString(const QString &path, QByteArrayView section, QByteArrayView key)
{
    return readProfileString(QFile::encodeName(path), section, key);
}

// Stores value under key in section. While there is no file at path, the
// write starts from the bytes of the file at startFrom, when one is given and
// exists (a default beside it stays as it is).
ProfileWrite writeProfileString(const QByteArray &path, QByteArrayView section, QByteArrayView key,
                                QByteArrayView value, const QByteArray &startFrom = {});
inline ProfileWrite writeProfileString(const QString &path, QByteArrayView section, QByteArrayView key,
                                       QByteArrayView value, const QString &startFrom = {})
{
    return writeProfileString(QFile::encodeName(path), section, key, value, QFile::encodeName(startFrom));
}

// Stores what change makes of the value stored now. The value it is given is
// read under the write's lock: no other write of this module comes between.
ProfileWrite updateProfileString(const QByteArray &path, QByteArrayView section, QByteArrayView key,
                                 const ProfileChange &change, const QByteArray &startFrom = {});

// A path for a message: its bytes as text, those that are no UTF-8 as \xNN.
QString printablePath(const QByteArray &path);

// One reading of a profile file, for several lookups in the same bytes.
class ProfileSnapshot
{
public:
    explicit ProfileSnapshot(const QByteArray &path);
    explicit ProfileSnapshot(const QString &path)
        : ProfileSnapshot(QFile::encodeName(path))
    {
    }

    QByteArray value(QByteArrayView section, QByteArrayView key) const;
    // Whether the file at the path is still the one that was read: the same
    // file (or still none), with the same size and times.
    bool isCurrent() const;
    const QByteArray &path() const { return m_path; }

    // What identifies one version of a file; nothing for no regular file.
    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modified = 0;
        qint64 changed = 0;
        bool operator==(const Stamp &) const = default;
    };

private:
    QByteArray m_path;
    std::optional<QByteArray> m_bytes;
    std::optional<Stamp> m_stamp;
};

} // namespace platform
