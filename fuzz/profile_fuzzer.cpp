// libFuzzer target for the profile functions: any bytes as the file, any
// section, key and value, read and written in a private folder.
//
// An input is: one byte of flags, the section (one length byte, then its
// bytes), the key (the same), the value (two length bytes, low first, then
// its bytes), and the rest is the file.
#include "platform/profile.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

enum Flags : std::uint8_t {
    Write = 1,        // a write, then a read of what was written; else a read only
    NoFile = 2,       // no file at the path before the call
    ThroughLink = 4,  // the path is a symbolic link to the file in a subfolder
    ReadOtherKey = 8, // the read after a write asks for "color" in "Data"
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "profile_fuzzer: %s\n", what);
    std::abort();
}

// The case's folder, on tmpfs where there is one: syncing costs nothing there.
const std::string &baseFolder()
{
    static const std::string base = [] {
        std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/profile-fuzz-XXXXXX");
        if (!mkdtemp(pattern.data()))
            fail("cannot make a private folder");
        std::atexit([] {
            nftw(baseFolder().c_str(), [](const char *path, const struct stat *, int, FTW *) { return ::remove(path); },
                 16, FTW_DEPTH | FTW_PHYS);
        });
        return pattern;
    }();
    return base;
}

void removeTree(const std::string &path)
{
    nftw(path.c_str(), [](const char *p, const struct stat *, int, FTW *) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// Everything in the case's folders, hidden names included.
std::set<std::string> entries(const std::string &folder)
{
    std::set<std::string> found;
    for (const char *sub : {"", "/real"}) {
        if (DIR *dir = opendir((folder + sub).c_str())) {
            while (const dirent *entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    found.insert(std::string(sub) + "/" + entry->d_name);
            }
            closedir(dir);
        }
    }
    return found;
}

struct FileState
{
    bool exists = false;
    QByteArray bytes;
    timespec modified{};
    bool operator==(const FileState &other) const
    {
        return exists == other.exists && bytes == other.bytes && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileState stateOf(const std::string &path)
{
    FileState state;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return state;
    state.exists = true;
    state.modified = info.st_mtim;
    QFile file(QFile::decodeName(path.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read the file back");
    state.bytes = file.readAll();
    return state;
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Whether after differs from before only inside one line, or by lines the
// write adds: "key=value" and maybe the section's header, with CR LF.
bool changedOneEntry(const QByteArray &before, const QByteArray &after, QByteArrayView section, QByteArrayView key,
                     QByteArrayView value)
{
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QByteArrayView removed = QByteArrayView(before).sliced(prefix, before.size() - prefix - suffix);
    const QByteArrayView added = QByteArrayView(after).sliced(prefix, after.size() - prefix - suffix);
    auto hasBreak = [](QByteArrayView text) { return text.contains('\r') || text.contains('\n'); };
    if (!hasBreak(removed) && !hasBreak(added))
        return true; // within one line: the value's bytes
    if (!removed.isEmpty())
        return false;
    // The lines added, seen through the shift the common ends allow.
    const QByteArray entry = key.toByteArray() + '=' + value.toByteArray() + "\r\n";
    const QByteArray header = '[' + section.toByteArray() + "]\r\n";
    for (const QByteArray &lines : {entry, "\r\n" + entry, header + entry, "\r\n" + header + entry}) {
        if (lines.size() == added.size() && (lines + lines).contains(added))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (input.size() < 1)
        return 0;
    const std::uint8_t flags = std::uint8_t(input[0]);
    input = input.sliced(1);
    auto take = [&input](qsizetype lengthBytes) {
        qsizetype length = 0;
        for (qsizetype i = 0; i < lengthBytes && !input.isEmpty(); ++i) {
            length |= qsizetype(std::uint8_t(input[0])) << (8 * i);
            input = input.sliced(1);
        }
        const QByteArrayView text = input.first(std::min(length, input.size()));
        input = input.sliced(text.size());
        return text;
    };
    const QByteArrayView section = take(1);
    const QByteArrayView key = take(1);
    const QByteArrayView value = take(2);
    const QByteArrayView contents = input;

    const std::string folder = baseFolder() + "/case";
    removeTree(folder);
    if (mkdir(folder.c_str(), 0700) != 0 || mkdir((folder + "/real").c_str(), 0700) != 0)
        fail("cannot make the case's folder");
    const std::string link = folder + "/basindrop.ini";
    const std::string file = (flags & ThroughLink) ? folder + "/real/target.ini" : link;
    if (flags & ThroughLink) {
        if (symlink("real/target.ini", link.c_str()) != 0)
            fail("cannot make the link");
    }
    if (!(flags & NoFile)) {
        QFile out(QFile::decodeName(file.c_str()));
        if (!out.open(QIODevice::WriteOnly) || out.write(contents.data(), contents.size()) != contents.size())
            fail("cannot write the case's file");
        out.close();
        // A time in the past, so that any write shows in it.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, file.c_str(), past, 0);
    }
    const QString path = QFile::decodeName(link.c_str());
    const FileState before = stateOf(file);
    const std::set<std::string> entriesBefore = entries(folder);
    auto checkLink = [&] {
        struct stat info {};
        if ((flags & ThroughLink) && (lstat(link.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)))
            fail("the link is no link any more");
    };

    if (!(flags & Write)) {
        const QByteArray read = platform::readProfileString(path, section, key);
        if (read.size() > 510)
            fail("a read gave more than 510 bytes");
        if (!(stateOf(file) == before))
            fail("a read changed the file");
        if (entries(folder) != entriesBefore)
            fail("a read left a file behind");
        checkLink();
        return 0;
    }

    const bool written = platform::writeProfileString(path, section, key, value);
    const FileState after = stateOf(file);
    checkLink();
    std::set<std::string> expected = entriesBefore;
    if (!written) {
        if (!(after == before))
            fail("a refused write changed the file");
        if (entries(folder) != expected)
            fail("a refused write left a file behind");
        return 0;
    }
    expected.insert((flags & ThroughLink) ? "/real/target.ini" : "/basindrop.ini");
    if (entries(folder) != expected)
        fail("a write left a stray file or lost one");
    if (platform::readProfileString(path, section, key) != value.toByteArray())
        fail("a written value does not read back as written");
    if (!changedOneEntry(before.bytes, after.bytes, trimmed(section), trimmed(key), value))
        fail("a write changed more than one entry's line");
    if (flags & ReadOtherKey) {
        const FileState settled = stateOf(file);
        platform::readProfileString(path, "Data", "color");
        if (!(stateOf(file) == settled))
            fail("a read changed the file");
    }
    return 0;
}
