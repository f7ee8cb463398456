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
#include <vector>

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

// An independent model of the profile rules, written from their description
// rather than from profile.cpp: the file as a list of lines with their
// offsets, the first section of a name, the first entry of a key in it.
namespace model {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

struct Line
{
    qsizetype begin; // first byte of the line
    qsizetype end;   // its break, or the end of the file
    qsizetype next;  // the next line's first byte
};

std::vector<Line> lines(QByteArrayView file)
{
    std::vector<Line> found;
    qsizetype at = file.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < file.size()) {
        qsizetype end = at;
        while (end < file.size() && file[end] != '\r' && file[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < file.size())
            next += (file[next] == '\r' && next + 1 < file.size() && file[next + 1] == '\n') ? 2 : 1;
        found.push_back({at, end, next});
        at = next;
    }
    return found;
}

// Where a write of key in section goes, and what a read finds there.
struct Place
{
    bool section = false;
    bool key = false;
    qsizetype valueBegin = 0, valueEnd = 0; // the value without blanks around it
    qsizetype insertAt = 0;
    bool insertNeedsBreak = false;
};

Place find(QByteArrayView file, QByteArrayView section, QByteArrayView key)
{
    Place place;
    bool inside = false;
    for (const Line &line : lines(file)) {
        qsizetype first = line.begin;
        while (first < line.end && blank(file[first]))
            ++first;
        const QByteArrayView text = file.sliced(first, line.end - first);
        const bool header = text.startsWith('[') && text.indexOf(']') > 0;
        if (header) {
            if (inside)
                break; // any header ends the section; a later one of the same name is never looked at
            inside = sameName(trimmed(text.sliced(1, text.indexOf(']') - 1)), section);
            if (inside) {
                place.section = true;
                place.insertAt = line.next;
                place.insertNeedsBreak = line.next == line.end;
            }
            continue;
        }
        if (!inside || text.startsWith(';') || !text.contains('='))
            continue;
        place.insertAt = line.next;
        place.insertNeedsBreak = line.next == line.end;
        const qsizetype equals = text.indexOf('=');
        if (sameName(trimmed(text.first(equals)), key)) {
            qsizetype begin = first + equals + 1, end = line.end;
            while (begin < end && blank(file[begin]))
                ++begin;
            while (end > begin && blank(file[end - 1]))
                --end;
            place.key = true;
            place.valueBegin = begin;
            place.valueEnd = end;
            return place; // the first entry of a key wins
        }
    }
    return place;
}

QByteArray read(QByteArrayView file, QByteArrayView section, QByteArrayView key)
{
    const Place place = find(file, trimmed(section), trimmed(key));
    if (!place.key)
        return {};
    QByteArrayView value = file.sliced(place.valueBegin, place.valueEnd - place.valueBegin);
    if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
        value = trimmed(value.first(nul));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.sliced(1, value.size() - 2);
    return value.first(std::min<qsizetype>(value.size(), 510)).toByteArray();
}

bool storable(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    auto breaks = [](QByteArrayView t) { return t.contains('\r') || t.contains('\n') || t.contains('\0'); };
    const bool quoted = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
    return !key.isEmpty() && key[0] != ';' && key[0] != '[' && !key.contains('=') && !section.contains(']')
        && !breaks(section) && !breaks(key) && !breaks(value) && trimmed(value).size() == value.size() && !quoted
        && value.size() <= 510;
}

// The file after a write of a storable entry.
QByteArray written(QByteArrayView file, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    const Place place = find(file, section, key);
    const QByteArray entry = key.toByteArray() + '=' + value.toByteArray() + "\r\n";
    if (place.key)
        return file.first(place.valueBegin).toByteArray() + value.toByteArray() + file.sliced(place.valueEnd).toByteArray();
    if (place.section)
        return file.first(place.insertAt).toByteArray() + (place.insertNeedsBreak ? "\r\n" : "") + entry
            + file.sliced(place.insertAt).toByteArray();
    const bool onlyBom = file == QByteArrayView("\xEF\xBB\xBF");
    const bool needsBreak = !file.isEmpty() && !onlyBom && file.back() != '\r' && file.back() != '\n';
    return file.toByteArray() + (needsBreak ? "\r\n" : "") + '[' + section.toByteArray() + "]\r\n" + entry;
}

} // namespace model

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
        if (read != (before.exists ? model::read(before.bytes, section, key) : QByteArray()))
            fail("a read found other than the model's value");
        if (!(stateOf(file) == before))
            fail("a read changed the file");
        if (entries(folder) != entriesBefore)
            fail("a read left a file behind");
        checkLink();
        return 0;
    }

    const bool written = bool(platform::writeProfileString(path, section, key, value));
    const FileState after = stateOf(file);
    checkLink();
    std::set<std::string> expected = entriesBefore;
    const bool storable = model::storable(trimmed(section), trimmed(key), value);
    if (written != storable)
        fail(written ? "a write the model refuses went through" : "a write the model takes was refused");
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
    const QByteArray modelled = model::written(before.bytes, trimmed(section), trimmed(key), value);
    if (after.bytes != modelled)
        fail("a write left other bytes than the model's");
    if (before.exists && modelled == before.bytes && !(after == before))
        fail("storing the value that is there touched the file");
    if (model::read(after.bytes, section, key) != value.toByteArray())
        fail("a written value does not read back as written, by the model");
    if (platform::readProfileString(path, section, key) != value.toByteArray())
        fail("a written value does not read back as written");
    if (flags & ReadOtherKey) {
        const FileState settled = stateOf(file);
        platform::readProfileString(path, "Data", "color");
        if (!(stateOf(file) == settled))
            fail("a read changed the file");
    }
    return 0;
}
