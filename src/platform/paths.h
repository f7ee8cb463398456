// Small helpers for paths as bytes, and for the messages that name them,
// shared by the settings modules.
#pragma once

#include <QByteArray>

#include <cstring>

namespace platform {

// The folder part of a path: "." for a bare name, "/" for a name in the root.
inline QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.first(slash);
}

// The name part of a path, after its last slash.
inline QByteArray nameOf(const QByteArray &path)
{
    return path.sliced(path.lastIndexOf('/') + 1);
}

// "what: the system's words for error".
inline QByteArray because(const QByteArray &what, int error)
{
    return what + ": " + std::strerror(error);
}

} // namespace platform
