// Running a piece of a test as an unprivileged user, in a child process, so
// that permission checks bite even when the tests run as root.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

// The user the refusals are tried as. Root passes every permission check, so
// a test run as root looks at them from a child process running as "nobody".
struct User
{
    uid_t uid;
    gid_t gid;
};

inline std::optional<User> unprivilegedUser()
{
    if (::geteuid() != 0)
        return User{::geteuid(), ::getegid()};
    if (const passwd *nobody = ::getpwnam("nobody"))
        return User{nobody->pw_uid, nobody->pw_gid};
    return std::nullopt;
}

inline bool handTo(const User &user, const QString &path)
{
    return ::geteuid() != 0 || ::lchown(QFile::encodeName(path).constData(), user.uid, user.gid) == 0;
}

// Everything a child process writes into the pipe's end fd, until it closes
// it or ends; fd is closed afterwards.
inline QByteArray readToEnd(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

// Runs job as user and hands back the bytes it returned; nothing when the
// job could not run as that user or printed any message.
inline std::optional<QByteArray> runAs(const User &user, const std::function<QByteArray()> &job)
{
    if (user.uid == ::geteuid())
        return job();

    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(channel[0]);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { ::_exit(3); });
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(2);
        const QByteArray result = job();
        for (qsizetype done = 0; done < result.size();) {
            const ssize_t n = ::write(channel[1], result.constData() + done, size_t(result.size() - done));
            if (n <= 0)
                ::_exit(4);
            done += n;
        }
        ::_exit(0);
    }

    ::close(channel[1]);
    const QByteArray result = readToEnd(channel[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return result;
}

