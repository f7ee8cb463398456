// Profile (INI) files read and written the way Windows' profile functions
// treat a hand-edited file, for the settings file beside the executable.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// The file is read afresh at every call and its bytes are taken as they are,
// in whatever 8-bit code page it was written:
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
//
// A read removes one pair of matching quotes (" or ') around the value, cuts
// it at a NUL byte and then at 510 bytes, and gives empty text for a missing
// or unreadable file, section or key, and for anything but a regular file.
//
// A write changes only the bytes of the value where the key is found (the
// file's own spelling of the names stays); otherwise it adds "key=value"
// after the section's last entry, or right after its header, or appends the
// section and the entry at the end of the file. Lines it adds end in CR LF;
// every other byte of the file stays as it was. The new contents go to a
// temporary file beside the old one, renamed over it with the old one's
// permissions and, where we may, owner; only a writable file in a folder that
// takes no new file is rewritten in place, and storing the value that is
// there already touches nothing. A symbolic link is followed to its
// target and left as it is. A write fails, and the file stays as it was, when
// the file is read-only, unreadable or no regular file, when the folder takes
// no file, and when the entry would not read back as written: a line break or
// NUL anywhere, "]" in the section, an empty key, "=" in the key, or a key
// that begins with ";" or "[".

// The value stored under key in section of the profile file at path, as the
// Windows profile functions read it with an empty default; at most 510 bytes.
QByteArray readProfileString(const QString &path, QByteArrayView section, QByteArrayView key);
// Stores value under key in section; returns false when the file could not be written.
bool writeProfileString(const QString &path, QByteArrayView section, QByteArrayView key, QByteArrayView value);

} // namespace platform
