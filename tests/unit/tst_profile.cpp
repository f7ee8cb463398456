// The profile file functions on hand-edited files: what a read finds, the
// exact bytes a write leaves behind, and what happens where the file system
// says no.
#include "platform/profile.h"

#include "asuser.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <atomic>
#include <thread>

#include <functional>
#include <optional>

using platform::readProfileString;
using platform::writeProfileString;

namespace {

// The tests that need the name of the new file beside it spell out ".basindrop.ini.new", and some
// paths below spell out "basindrop.ini". A change here has to be made there too.
constexpr auto FileName = "basindrop.ini";

// The bytes of a literal, NULs included.
template<qsizetype N>
QByteArray raw(const char (&text)[N])
{
    // N counts the closing NUL of the literal, which is left off. For "2\0junk" N is 7 and the
    // array gets 6 bytes, where a construction without the length would stop at the first NUL and
    // keep one.
    return QByteArray(text, N - 1);
}

// A missing or unreadable file gives an empty array just as an empty file does. Tests that must
// tell these apart look at the folder's entries as well.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates and writes in place, so a file that exists keeps its inode. A changed inode later in a
// test therefore comes from the function under test.
bool putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Everything in a folder, hidden names included: a temporary file left
// behind by a write would show here.
QStringList entries(const QString &folder)
{
    // QDir::System is what makes named pipes and links that lead nowhere show up; the tests with a
    // pipe or a loop of links rely on it. Sorting by name lets callers compare with a literal
    // list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The same, through every subfolder, as paths relative to folder.
QStringList allEntries(const QString &folder)
{
    // Links to folders are listed but not entered, since the iterator is not told to follow them.
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found += QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, so callers have to sort their expected list the same way.
    found.sort();
    return found;
}

// Looks at the name itself and does not follow a link; 0 stands for a missing file. A write that
// renames a new file into place changes this number, and one that rewrites in place or does
// nothing keeps it.
ino_t inode(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The permission bits with the set-id and sticky bits, without the file type. A missing file gives
// 0, the same as a file of mode 0000, so the file has to be known to exist.
mode_t mode(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// chmod is not narrowed by the umask, so the file gets exactly the bits asked for, whatever
// environment the tests run in.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// While set, inotify_init1 fails as it does for a user who has used up the
// inotify instances, and counts the calls.
std::atomic<bool> s_noInotify = false;
// Counts only while s_noInotify is set; calls that go through to the kernel are not counted.
std::atomic<int> s_inotifyCalls = 0;

// While set, the tries to take a lock without waiting (flock with LOCK_NB) are counted.
std::atomic<bool> s_countLockTries = false;
// Atomic because in waitForAHeldLockTriesEvery20Ms a second thread polls it while the write under
// test counts it up.
std::atomic<int> s_lockTries = 0;

} // namespace

// Stands in for the C library's for the profile module, which is linked in.
extern "C" int inotify_init1(int flags) noexcept
{
    // Goes to the kernel by number, since a call by name would end up in this very function again.
    if (!s_noInotify)
        return int(::syscall(SYS_inotify_init1, flags));
    ++s_inotifyCalls;
    // The error the kernel gives when the user's limit of inotify instances is reached.
    errno = EMFILE;
    return -1;
}

// The same, counting the tries.
extern "C" int flock(int fd, int operation) noexcept
{
    // Unlocking and waiting locks carry no LOCK_NB and pass uncounted, so the tests can release a
    // lock through this function without disturbing the count.
    if (s_countLockTries && (operation & LOCK_NB))
        ++s_lockTries;
    // syscall returns -1 and sets errno as the library's flock does, so callers see a held lock in
    // the usual way.
    return int(::syscall(SYS_flock, fd, operation));
}

// Each test row works in a temporary folder of its own, so rows share no files. Most checks look
// at three things after a call: the bytes of the file, its inode, which tells a replacement from a
// file left alone, and the folder's listing, which would show leftovers. The only state kept
// between tests is the inotify and lock switches and counters above, which the test using them
// sets and puts back.
class tst_Profile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void readFindsValue_data();
    void readFindsValue();
    void readOfMissingFileCreatesNothing();
    void writeLeavesExactBytes_data();
    void writeLeavesExactBytes();
    void writeRefusesEntriesThatWouldNotReadBack_data();
    void writeRefusesEntriesThatWouldNotReadBack();
    void writingTheStoredValueLeavesFileUntouched();
    void writeReplacesFileWhole();
    void writeKeepsPermissions_data();
    void writeKeepsPermissions();
    void newFileGetsUsualPermissions();
    void rootWritingKeepsOwner();
    void writeGoesThroughSymlinks_data();
    void writeGoesThroughSymlinks();
    void symlinkLoopIsNoFile();
    void permissionRefusals_data();
    void permissionRefusals();
    void unwritablePlacesFailQuietly_data();
    void unwritablePlacesFailQuietly();
    void nonRegularFilesAreNoProfile_data();
    void nonRegularFilesAreNoProfile();
    void hugeFiles_data();
    void hugeFiles();
    void filesBeyondTheLimitAreNoProfile_data();
    void filesBeyondTheLimitAreNoProfile();
    void failedWriteLeavesFileWhole_data();
    void failedWriteLeavesFileWhole();
    void newFileLeftByACutWrite_data();
    void newFileLeftByACutWrite();
    void waitForAHeldLockTriesEvery20Ms_data();
    void waitForAHeldLockTriesEvery20Ms();
    void writeStartsFromTheDefault_data();
    void writeStartsFromTheDefault();
    void snapshotSeesChanges_data();
    void snapshotSeesChanges();
    void concurrentWritersKeepEachOthersValues();
};

// Qt Test calls this before every row, and has to: a failOnWarning pattern is dropped at the end
// of each test function. A test that expects a warning announces it with ignoreMessage, as
// filesBeyondTheLimitAreNoProfile does.
void tst_Profile::init()
{
    // Failures are the caller's to ignore; the functions themselves say nothing.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// An empty expected value covers both "not found" and "found but empty", because the read returns
// the same empty array for either.
void tst_Profile::readFindsValue_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain entry") << raw("[Data]\r\ncolor=2\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("second key of the section")
        << raw("[Data]\r\ncolor=2\r\nmaxpoint=345\r\n") << raw("Data") << raw("maxpoint") << raw("345");
    QTest::newRow("section in the file in another case")
        << raw("[dATA]\r\ncolor=2\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("key in the file in another case")
        << raw("[Data]\r\nCOLOR=2\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("names asked for in another case")
        << raw("[Data]\r\ncolor=2\r\n") << raw("DATA") << raw("Color") << raw("2");
    // The bytes are capital and small A with diaeresis in Latin-1. A comparison that folded case
    // by that character set would find the section.
    QTest::newRow("only ASCII letters fold")
        << raw("[\xC4]\r\ncolor=2\r\n") << raw("\xE4") << raw("color") << QByteArray();
    QTest::newRow("first of two equal keys wins")
        << raw("[Data]\r\ncolor=1\r\nColor=2\r\n") << raw("Data") << raw("color") << raw("1");
    QTest::newRow("first of two equal sections wins")
        << raw("[Data]\r\ncolor=1\r\n[DATA]\r\ncolor=2\r\n") << raw("Data") << raw("color") << raw("1");
    // The search does not go on into a later section of the same name, even when the first one
    // lacks the key.
    QTest::newRow("key only in the second equal section is not found")
        << raw("[Data]\r\nmaxpoint=9\r\n[Data]\r\ncolor=2\r\n") << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("blanks and tabs around names and value")
        << raw(" \t[ \tData\t ] \r\n \t color \t=\t 2 \t\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("two blanks, 7 and a blank read as 7")
        << raw("[Data]\r\nmaxpoint=  7 \r\n") << raw("Data") << raw("maxpoint") << raw("7");
    QTest::newRow("blanks inside the value stay")
        << raw("[Data]\r\ncolor= a \t b \r\n") << raw("Data") << raw("color") << raw("a \t b");
    QTest::newRow("blanks around the names asked for do not count")
        << raw("[Data]\r\ncolor=2\r\n") << raw(" Data\t") << raw("\tcolor ") << raw("2");
    // The line is split at its first equals sign, so the key is "color" and everything behind that
    // sign, "=2=3", is the value.
    QTest::newRow("value keeps later equals signs")
        << raw("[Data]\r\ncolor==2=3\r\n") << raw("Data") << raw("color") << raw("=2=3");
    QTest::newRow("empty value") << raw("[Data]\r\ncolor=\r\n") << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("comment line is no entry")
        << raw("[Data]\r\n;color=1\r\n") << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("indented comment line is no entry")
        << raw("[Data]\r\n \t;color=1\r\ncolor=2\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("semicolon after a value belongs to it")
        << raw("[Data]\r\ncolor=2 ; blue\r\n") << raw("Data") << raw("color") << raw("2 ; blue");
    QTest::newRow("line without equals sign is no entry")
        << raw("[Data]\r\ncolor\r\ncolor 2\r\n") << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("entry after a line without equals sign")
        << raw("[Data]\r\ncolor\r\ncolor=2\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("key is matched whole")
        << raw("[Data]\r\ncolors=1\r\ncolo=1\r\n") << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("section is matched whole")
        << raw("[Data2]\r\ncolor=1\r\n[ata]\r\ncolor=1\r\n") << raw("Data") << raw("color") << QByteArray();
    // The name ends at the first closing bracket. Taking the last one would give a section called
    // "Data] ; the game's [own".
    QTest::newRow("text after the bracket is ignored")
        << raw("[Data] ; the game's [own]\r\ncolor=2\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("header without closing bracket opens no section")
        << raw("[Data\r\ncolor=2\r\n") << raw("Data") << raw("color") << QByteArray();
    // Such a line counts as neither header nor entry and is passed over, so color still belongs to
    // [Data].
    QTest::newRow("header without closing bracket does not end the section")
        << raw("[Data]\r\n[Other\r\ncolor=2\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("missing section")
        << raw("[Other]\r\ncolor=2\r\n") << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("missing key")
        << raw("[Data]\r\ncolor=2\r\n") << raw("Data") << raw("maxpoint") << QByteArray();
    QTest::newRow("key in another section")
        << raw("[Other]\r\nmaxpoint=5\r\n[Data]\r\ncolor=2\r\n") << raw("Data") << raw("maxpoint") << QByteArray();
    QTest::newRow("next section ends the section")
        << raw("[Data]\r\n[Other]\r\ncolor=2\r\n") << raw("Data") << raw("color") << QByteArray();
    // Entries that stand before the first header are out of reach under any section name.
    QTest::newRow("entry above every section belongs to none")
        << raw("color=2\r\n[Data]\r\n") << raw("Data") << raw("color") << QByteArray();

    QTest::newRow("double quotes come off") << raw("[Data]\r\ncolor=\"2\"\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("single quotes come off") << raw("[Data]\r\ncolor='2'\r\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("blanks inside quotes stay")
        << raw("[Data]\r\nmaxpoint= \"  7 \" \r\n") << raw("Data") << raw("maxpoint") << raw("  7 ");
    // The value ""2"" loses its outermost quotes and reads as "2" with one pair left.
    QTest::newRow("only one pair of quotes comes off")
        << raw("[Data]\r\ncolor=\"\"2\"\"\r\n") << raw("Data") << raw("color") << raw("\"2\"");
    QTest::newRow("empty quotes read as empty")
        << raw("[Data]\r\ncolor=''\r\n") << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("quotes that do not match stay")
        << raw("[Data]\r\ncolor=\"2'\r\n") << raw("Data") << raw("color") << raw("\"2'");
    QTest::newRow("opening quote alone stays")
        << raw("[Data]\r\ncolor=\"2\r\n") << raw("Data") << raw("color") << raw("\"2");
    // One byte is both the first and the last of the value, so a test of the two ends alone would
    // take it for a pair. Two bytes at least are needed.
    QTest::newRow("a lone quote stays") << raw("[Data]\r\ncolor=\"\r\n") << raw("Data") << raw("color") << raw("\"");

    QTest::newRow("LF line breaks") << raw("[Data]\ncolor=2\nmaxpoint=3\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("lone CR line breaks")
        << raw("[Data]\rcolor=2\rmaxpoint=3\r") << raw("Data") << raw("color") << raw("2");
    // CR LF counts as one break, and each of the two lone CRs after it ends an empty line. None of
    // this may hide the header or the entry.
    QTest::newRow("mixed line breaks")
        << raw("[Other]\rx=1\n[Data]\r\n\r\rcolor=2\n") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("no final line break") << raw("[Data]\r\ncolor=2") << raw("Data") << raw("color") << raw("2");
    QTest::newRow("byte-order mark before the first section")
        << raw("\xEF\xBB\xBF[Data]\r\ncolor=2\r\n") << raw("Data") << raw("color") << raw("2");
    // The mark is skipped at the very start of the file only; here its three bytes make the key a
    // different one. The literal is split because "c" is a hex digit and would be drawn into the
    // escape before it.
    QTest::newRow("byte-order mark inside the file is part of a name")
        << raw("[Data]\r\n\xEF\xBB\xBF" "color=2\r\n") << raw("Data") << raw("color") << QByteArray();

    // 600 bytes of changing letters, enough to go past the longest value a read returns, 510
    // bytes.
    const QByteArray abc = QByteArray("abcdefghij").repeated(60);
    QTest::newRow("value of 510 bytes reads whole")
        << "[Data]\r\ncolor=" + abc.first(510) + "\r\n" << raw("Data") << raw("color") << abc.first(510);
    QTest::newRow("value of 511 bytes reads as its first 510")
        << "[Data]\r\ncolor=" + abc.first(511) + "\r\n" << raw("Data") << raw("color") << abc.first(510);
    // The quoted value is 602 bytes long. Cut first, it would lose its closing quote and keep the
    // opening one.
    QTest::newRow("quotes come off before the cut")
        << "[Data]\r\ncolor=\"" + abc + "\"\r\n" << raw("Data") << raw("color") << abc.first(510);
    QTest::newRow("value is cut at a NUL byte")
        << raw("[Data]\r\ncolor=2\0junk\r\n") << raw("Data") << raw("color") << raw("2");
    // The value is cut at the NUL byte first and trimmed afterwards. In the other order the blank
    // behind the 7 would stay, as it was not at the end of the line when the trimming was done.
    QTest::newRow("blanks before a NUL byte do not count")
        << raw("[Data]\r\nmaxpoint=7 \0 8\r\n") << raw("Data") << raw("maxpoint") << raw("7");
    // The literal is split so that the compiler does not read "\02" as a single octal escape.
    QTest::newRow("NUL byte right after the equals sign")
        << raw("[Data]\r\ncolor=\0" "2\r\n") << raw("Data") << raw("color") << QByteArray();

    QTest::newRow("empty file") << QByteArray() << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("file of NUL bytes") << QByteArray(4096, '\0') << raw("Data") << raw("color") << QByteArray();
    // All 256 byte values in order, so the garbage holds line breaks, brackets, quotes, a
    // semicolon and an equals sign too. It falls apart into lines of its own, which must neither
    // match the key nor end the section.
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += char(i);
    QTest::newRow("binary garbage") << everyByte.repeated(16) << raw("Data") << raw("color") << QByteArray();
    QTest::newRow("binary garbage around the section")
        << everyByte + "\r\n[Data]\r\n" + everyByte + "\r\ncolor=2\r\n" + everyByte << raw("Data") << raw("color")
        << raw("2");
}

void tst_Profile::readFindsValue()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    QVERIFY(putFile(path, file));
    // Taken after the file is put there, to show below that a read neither replaces the file nor
    // leaves anything beside it.
    const ino_t before = inode(path);

    QCOMPARE(readProfileString(path, section, key), expected);
    QCOMPARE(fileBytes(path), file);
    QCOMPARE(inode(path), before);
    QCOMPARE(entries(dir.path()), QStringList{FileName});
}

void tst_Profile::readOfMissingFileCreatesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);

    QCOMPARE(readProfileString(path, "Data", "color"), QByteArray());
    QCOMPARE(readProfileString(path, "Data", "maxpoint"), QByteArray());
    // Neither an empty profile nor a helper file may appear because someone asked for a value.
    QVERIFY(entries(dir.path()).isEmpty());
}

void tst_Profile::writeLeavesExactBytes_data()
{
    // Tells a missing file from an empty one, since "before" is empty in both cases.
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("missing file is created with section and entry")
        << false << QByteArray() << raw("Data") << raw("color") << raw("2") << raw("[Data]\r\ncolor=2\r\n");
    QTest::newRow("empty file gets section and entry")
        << true << QByteArray() << raw("Data") << raw("color") << raw("2") << raw("[Data]\r\ncolor=2\r\n");
    QTest::newRow("blanks around the names given are not written")
        << false << QByteArray() << raw(" Data\t") << raw("\tcolor ") << raw("2") << raw("[Data]\r\ncolor=2\r\n");

    // Names are matched without regard to case, but only the value is exchanged: the header and
    // key keep the spelling the user gave them.
    QTest::newRow("replacing keeps the file's spelling of the names")
        << true << raw("[dATA]\r\nCoLoR=1\r\n") << raw("Data") << raw("color") << raw("0")
        << raw("[dATA]\r\nCoLoR=0\r\n");
    // Just the bytes of the trimmed value are replaced. The tab before it, the tab after it and
    // the blanks in the header stay where they were.
    QTest::newRow("replacing keeps blanks and tabs around the value")
        << true << raw(" [ Data ]\r\n\tcolor =\t1\t\r\n") << raw("Data") << raw("color") << raw("2")
        << raw(" [ Data ]\r\n\tcolor =\t2\t\r\n");
    QTest::newRow("replacing a longer value")
        << true << raw("[Data]\r\nmaxpoint=12345\r\ncolor=1\r\n") << raw("Data") << raw("maxpoint") << raw("345")
        << raw("[Data]\r\nmaxpoint=345\r\ncolor=1\r\n");
    QTest::newRow("replacing an empty value")
        << true << raw("[Data]\r\ncolor=\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Data]\r\ncolor=2\r\n");
    QTest::newRow("replacing a quoted value drops its quotes")
        << true << raw("[Data]\r\ncolor=\"1\"\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Data]\r\ncolor=2\r\n");
    // A read stops at the NUL byte, but a write has to take out the rest of the value as well, or
    // "junk" would be left hanging behind the new one.
    QTest::newRow("replacing takes the value past a NUL byte too")
        << true << raw("[Data]\r\ncolor=1\0junk\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Data]\r\ncolor=2\r\n");
    QTest::newRow("replacing only the first of two equal keys")
        << true << raw("[Data]\r\ncolor=1\r\ncolor=5\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Data]\r\ncolor=2\r\ncolor=5\r\n");
    // A write changes the same entry that a read finds. Were it to change a later duplicate, the
    // value would not read back.
    QTest::newRow("replacing in the first of two equal sections only")
        << true << raw("[Data]\r\ncolor=1\r\n[data]\r\ncolor=5\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Data]\r\ncolor=2\r\n[data]\r\ncolor=5\r\n");
    QTest::newRow("replacing keeps LF line breaks")
        << true << raw("[Data]\nmaxpoint=10\ncolor=1\n") << raw("Data") << raw("color") << raw("0")
        << raw("[Data]\nmaxpoint=10\ncolor=0\n");
    QTest::newRow("replacing in a last line without break adds none")
        << true << raw("[Data]\r\ncolor=1") << raw("Data") << raw("color") << raw("2") << raw("[Data]\r\ncolor=2");
    QTest::newRow("replacing keeps the byte-order mark")
        << true << raw("\xEF\xBB\xBF[Data]\r\ncolor=1\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("\xEF\xBB\xBF[Data]\r\ncolor=2\r\n");
    QTest::newRow("replacing keeps garbage and NUL bytes elsewhere")
        << true << raw("\0\xFF\x01junk\r\n[Data]\r\ncolor=1\r\n;\0\r\n[\xFE]\r\n")
        << raw("Data") << raw("color") << raw("2")
        << raw("\0\xFF\x01junk\r\n[Data]\r\ncolor=2\r\n;\0\r\n[\xFE]\r\n");

    // The new line goes straight behind color=1. The empty line and the comment keep their place
    // in front of [Other], which they may well belong to.
    QTest::newRow("new entry goes after the section's last entry")
        << true << raw("[Data]\r\ncolor=1\r\n\r\n; best total below\r\n[Other]\r\nx=1\r\n")
        << raw("Data") << raw("maxpoint") << raw("345")
        << raw("[Data]\r\ncolor=1\r\nmaxpoint=345\r\n\r\n; best total below\r\n[Other]\r\nx=1\r\n");
    QTest::newRow("new entry goes after entries, not after junk lines")
        << true << raw("[Data]\r\ncolor=1\r\njunk\r\n") << raw("Data") << raw("maxpoint") << raw("345")
        << raw("[Data]\r\ncolor=1\r\nmaxpoint=345\r\njunk\r\n");
    // With no entry to follow, the place is directly below the header, ahead of comments and empty
    // lines.
    QTest::newRow("new entry goes right after the header of a section without entries")
        << true << raw("[Data]\r\n; nothing yet\r\n\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Data]\r\ncolor=2\r\n; nothing yet\r\n\r\n");
    QTest::newRow("new entry in the first of two equal sections")
        << true << raw("[Data]\r\ncolor=1\r\n[DATA]\r\nx=1\r\n") << raw("Data") << raw("maxpoint") << raw("345")
        << raw("[Data]\r\ncolor=1\r\nmaxpoint=345\r\n[DATA]\r\nx=1\r\n");
    // A break is put in first. Without it the file would end in "color=1maxpoint=345", one entry
    // with a wrong value.
    QTest::newRow("new entry after a last line without break")
        << true << raw("[Data]\r\ncolor=1") << raw("Data") << raw("maxpoint") << raw("345")
        << raw("[Data]\r\ncolor=1\r\nmaxpoint=345\r\n");
    QTest::newRow("new entry after a header without break")
        << true << raw("[Data]") << raw("Data") << raw("color") << raw("2") << raw("[Data]\r\ncolor=2\r\n");
    // Lines the write adds end in CR LF whatever the rest of the file uses; lines already there
    // keep their own breaks.
    QTest::newRow("new entry ends in CRLF among LF lines")
        << true << raw("[Data]\ncolor=1\n[Other]\n") << raw("Data") << raw("maxpoint") << raw("345")
        << raw("[Data]\ncolor=1\nmaxpoint=345\r\n[Other]\n");
    // The lone CR already ends the line, so no further break goes in front of the new entry.
    QTest::newRow("new entry after a line ended by a lone CR")
        << true << raw("[Data]\rcolor=1\r") << raw("Data") << raw("maxpoint") << raw("345")
        << raw("[Data]\rcolor=1\rmaxpoint=345\r\n");
    QTest::newRow("comment that looks like the key is left alone")
        << true << raw("[Data]\r\n;color=1\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Data]\r\ncolor=2\r\n;color=1\r\n");

    QTest::newRow("section appended at the end")
        << true << raw("[Other]\r\nx=1\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Other]\r\nx=1\r\n[Data]\r\ncolor=2\r\n");
    QTest::newRow("section appended after a break for a last line without one")
        << true << raw("[Other]\r\nx=1") << raw("Data") << raw("color") << raw("2")
        << raw("[Other]\r\nx=1\r\n[Data]\r\ncolor=2\r\n");
    QTest::newRow("section appended after a final LF without another break")
        << true << raw("[Other]\nx=1\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Other]\nx=1\n[Data]\r\ncolor=2\r\n");
    QTest::newRow("section appended after a final lone CR without another break")
        << true << raw("; mine\r") << raw("Data") << raw("color") << raw("2") << raw("; mine\r[Data]\r\ncolor=2\r\n");
    // The same key under [Other] is not touched, as a key counts only within its section.
    QTest::newRow("section appended when the key is in another section")
        << true << raw("[Other]\r\ncolor=1\r\n") << raw("Data") << raw("color") << raw("2")
        << raw("[Other]\r\ncolor=1\r\n[Data]\r\ncolor=2\r\n");
    // The mark is not a line that needs ending. A break behind it would leave an empty first line,
    // unlike the garbage in the last row, which does get one.
    QTest::newRow("section appended straight after a lone byte-order mark")
        << true << raw("\xEF\xBB\xBF") << raw("Data") << raw("color") << raw("2")
        << raw("\xEF\xBB\xBF[Data]\r\ncolor=2\r\n");
    // 510 bytes is the longest value that reads back whole; 511 is refused, as the next test
    // shows.
    QTest::newRow("value of 510 bytes is kept whole")
        << false << QByteArray() << raw("Data") << raw("maxpoint") << QByteArray(510, '9')
        << "[Data]\r\nmaxpoint=" + QByteArray(510, '9') + "\r\n";
    // A double and a single quote are no pair, so a read leaves them on and the value comes back
    // as given.
    QTest::newRow("quotes that do not pair are kept")
        << false << QByteArray() << raw("Data") << raw("color") << raw("\"2'")
        << raw("[Data]\r\ncolor=\"2'\r\n");
    QTest::newRow("blanks inside the value are kept")
        << false << QByteArray() << raw("Data") << raw("color") << raw("a \t b")
        << raw("[Data]\r\ncolor=a \t b\r\n");
    QTest::newRow("section appended after binary garbage")
        << true << raw("\x01\0\xFF") << raw("Data") << raw("color") << raw("2")
        << raw("\x01\0\xFF\r\n[Data]\r\ncolor=2\r\n");
}

void tst_Profile::writeLeavesExactBytes()
{
    QFETCH(bool, existing);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    // Rows without an existing file leave the folder empty, so the write has to create the file
    // itself.
    if (existing)
        QVERIFY(putFile(path, before));

    QVERIFY(writeProfileString(path, section, key, value));
    QCOMPARE(fileBytes(path), after);
    // Whatever is accepted must read back as the same bytes. The rows of
    // writeRefusesEntriesThatWouldNotReadBack are the other side of this rule.
    QCOMPARE(readProfileString(path, section, key), value);
    QCOMPARE(entries(dir.path()), QStringList{FileName});
}

void tst_Profile::writeRefusesEntriesThatWouldNotReadBack_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");

    // Written as it is, the value would end at the break and the rest would stand in the file as a
    // header of its own.
    QTest::newRow("line break in the value") << raw("Data") << raw("color") << raw("2\r\n[Evil]");
    QTest::newRow("lone CR in the value") << raw("Data") << raw("color") << raw("2\r3");
    // Split for the compiler's sake again: "\03" would be one octal escape, and no NUL byte would
    // be in the value.
    QTest::newRow("NUL byte in the value") << raw("Data") << raw("color") << raw("2\0" "3");
    QTest::newRow("line break in the key") << raw("Data") << raw("col\nor") << raw("2");
    QTest::newRow("line break in the section") << raw("Da\nta") << raw("color") << raw("2");
    // A header [Da]ta] would read as the section "Da".
    QTest::newRow("closing bracket in the section") << raw("Da]ta") << raw("color") << raw("2");
    // The line "col=or=2" would read as the key "col" with the value "or=2".
    QTest::newRow("equals sign in the key") << raw("Data") << raw("col=or") << raw("2");
    QTest::newRow("key that reads as a comment") << raw("Data") << raw(";color") << raw("2");
    QTest::newRow("key that reads as a header") << raw("Data") << raw("[color]") << raw("2");
    QTest::newRow("empty key") << raw("Data") << QByteArray() << raw("2");
    // Names are trimmed before they are used, which leaves nothing of this one.
    QTest::newRow("key of blanks only") << raw("Data") << raw(" \t ") << raw("2");
    // A read trims the value and would return "2" without the blank, which is not what was given.
    QTest::newRow("blank before the value") << raw("Data") << raw("color") << raw(" 2");
    QTest::newRow("tab after the value") << raw("Data") << raw("color") << raw("2\t");
    QTest::newRow("value of blanks only") << raw("Data") << raw("color") << raw("  ");
    // A read takes one pair of quotes off and would return a bare 2.
    QTest::newRow("value in double quotes") << raw("Data") << raw("color") << raw("\"2\"");
    QTest::newRow("value in single quotes") << raw("Data") << raw("color") << raw("'2'");
    QTest::newRow("empty pair of quotes") << raw("Data") << raw("color") << raw("\"\"");
    // One byte more than a read returns; the last one would be lost silently.
    QTest::newRow("value of 511 bytes") << raw("Data") << raw("color") << QByteArray(511, '9');
}

void tst_Profile::writeRefusesEntriesThatWouldNotReadBack()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each entry is tried on two paths, one with a file and one without. A refusal must leave the
    // first as it was and must not create the second.
    const QString kept = dir.filePath(FileName);
    const QByteArray contents = raw("[Data]\r\ncolor=1\r\n");
    QVERIFY(putFile(kept, contents));
    const QString missing = dir.filePath(QStringLiteral("missing.ini"));

    QVERIFY(!writeProfileString(kept, section, key, value));
    QVERIFY(!writeProfileString(missing, section, key, value));
    QCOMPARE(fileBytes(kept), contents);
    QCOMPARE(entries(dir.path()), QStringList{FileName});
}

void tst_Profile::writingTheStoredValueLeavesFileUntouched()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    // The blanks around the 2 matter: the stored value is compared after trimming, so it equals
    // "2" although the line differs from one the write would make.
    const QByteArray contents = raw("[Data]\r\ncolor = 2 \r\n");
    QVERIFY(putFile(path, contents));
    const ino_t before = inode(path);

    // Success without a new file. The unchanged inode below shows that nothing was renamed into
    // place.
    QVERIFY(writeProfileString(path, "Data", "color", "2"));
    QCOMPARE(fileBytes(path), contents);
    QCOMPARE(inode(path), before);
}

void tst_Profile::writeReplacesFileWhole()
{
    // A reader that opened the file before the write goes on reading the
    // whole old file: the new one was written beside it and renamed over it,
    // so no one can see a file half old, half new.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    const QByteArray old = raw("[Data]\r\ncolor=1\r\nmaxpoint=100\r\n");
    QVERIFY(putFile(path, old));
    // Held open across both writes, which also keeps the old inode in use. Its number cannot be
    // given to a later file, so the comparison of inodes below cannot be fooled by reuse.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const ino_t before = inode(path);

    QVERIFY(writeProfileString(path, "Data", "maxpoint", "345"));
    QVERIFY(writeProfileString(path, "Data", "color", "2"));

    QCOMPARE(reader.readAll(), old);
    QVERIFY(inode(path) != before);
    // The second write has to build on the result of the first, so both new values are in the
    // file.
    QCOMPARE(fileBytes(path), raw("[Data]\r\ncolor=2\r\nmaxpoint=345\r\n"));
    QCOMPARE(entries(dir.path()), QStringList{FileName});
}

void tst_Profile::writeKeepsPermissions_data()
{
    QTest::addColumn<int>("permissions");

    QTest::newRow("owner only") << 0600;
    QTest::newRow("group may read") << 0640;
    QTest::newRow("group may write") << 0664;
    QTest::newRow("others may read but not the group") << 0604;
    QTest::newRow("executable bits") << 0755;
}

void tst_Profile::writeKeepsPermissions()
{
    QFETCH(int, permissions);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    QVERIFY(putFile(path, raw("[Data]\r\ncolor=1\r\n")));
    // Set explicitly because the mode after creation depends on the umask.
    QVERIFY(setMode(path, mode_t(permissions)));
    const ino_t before = inode(path);

    QVERIFY(writeProfileString(path, "Data", "color", "2"));
    // Makes sure the file was replaced. A file changed in place would keep its mode anyway and
    // prove nothing about the mode being carried over.
    QVERIFY(inode(path) != before);
    QCOMPARE(int(mode(path)), permissions);
    QCOMPARE(fileBytes(path), raw("[Data]\r\ncolor=2\r\n"));
}

void tst_Profile::newFileGetsUsualPermissions()
{
    // A created settings file is like any other new file in its folder, not
    // one kept from the player's group by a temporary file's narrow mode.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString usual = dir.filePath(QStringLiteral("usual"));
    // A reference created by plain means in the same folder, so the test holds under any umask.
    // With 022, for example, both files should come out as 0644.
    QVERIFY(putFile(usual, "x"));
    const QString path = dir.filePath(FileName);

    QVERIFY(writeProfileString(path, "Data", "color", "2"));
    QCOMPARE(mode(path), mode(usual));
}

void tst_Profile::rootWritingKeepsOwner()
{
    if (::geteuid() != 0)
        QSKIP("only root may hand a file to another user");
    // The file is given to this user first, because a file root creates would belong to root
    // anyway and a lost owner would not show.
    const std::optional<User> user = unprivilegedUser();
    if (!user)
        QSKIP("no user \"nobody\"");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    QVERIFY(putFile(path, raw("[Data]\r\ncolor=1\r\n")));
    QVERIFY(handTo(*user, path));

    QVERIFY(writeProfileString(path, "Data", "color", "2"));
    const QFileInfo info(path);
    // The replacement is created by root, so the old owner and group have to be handed on to it
    // explicitly.
    QCOMPARE(info.ownerId(), user->uid);
    QCOMPARE(info.groupId(), user->gid);
    QCOMPARE(fileBytes(path), raw("[Data]\r\ncolor=2\r\n"));
}

void tst_Profile::writeGoesThroughSymlinks_data()
{
    // Each name but the last is a link to the next, relative to the folder
    // or absolute; the last is the file.
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<bool>("targetExists");

    const QString link = QString::fromLatin1(FileName);
    QTest::newRow("relative link") << QStringList{link, "real.ini"} << false << true;
    QTest::newRow("absolute link") << QStringList{link, "real.ini"} << true << true;
    QTest::newRow("link into another folder") << QStringList{link, "saves/real.ini"} << false << true;
    // Gives basindrop.ini -> middle.ini -> saves/real.ini, so the folder of the last file differs
    // from that of the first link.
    QTest::newRow("chain of links") << QStringList{link, "middle.ini", "saves/real.ini"} << false << true;
    QTest::newRow("dangling link gets its target created") << QStringList{link, "real.ini"} << false << false;
}

void tst_Profile::writeGoesThroughSymlinks()
{
    QFETCH(QStringList, chain);
    QFETCH(bool, absolute);
    QFETCH(bool, targetExists);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("saves")));
    const QString target = dir.filePath(chain.last());
    if (targetExists)
        QVERIFY(putFile(target, raw("; kept\r\n[Data]\r\ncolor=1\r\n")));
    // Element i is the text stored in the link chain[i]; it is compared again after the write.
    QStringList linkTexts;
    // Stops one short of the end, since the last name is the file: two names make one link, three
    // make two.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        linkTexts += absolute ? dir.filePath(chain[i + 1]) : chain[i + 1];
        QVERIFY(::symlink(QFile::encodeName(linkTexts.last()).constData(),
                          QFile::encodeName(dir.filePath(chain[i])).constData()) == 0);
    }
    const QString path = dir.filePath(chain.first());

    // Through a dangling link the read finds no file and returns the empty value.
    QCOMPARE(readProfileString(path, "Data", "color"), targetExists ? raw("1") : QByteArray());
    QVERIFY(writeProfileString(path, "Data", "color", "2"));

    QCOMPARE(fileBytes(target), targetExists ? raw("; kept\r\n[Data]\r\ncolor=2\r\n") : raw("[Data]\r\ncolor=2\r\n"));
    QCOMPARE(readProfileString(path, "Data", "color"), raw("2"));
    // The links must still be links with their old text. A rename onto the first name would have
    // put a regular file there, and readlink would fail.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        const QByteArray name = QFile::encodeName(dir.filePath(chain[i]));
        char text[4096];
        const ssize_t n = ::readlink(name.constData(), text, sizeof text);
        // readlink does not end the text with a NUL, so its length is taken from n. A failure
        // gives an empty name, which cannot match.
        QCOMPARE(QFile::decodeName(QByteArray(text, n < 0 ? 0 : n)), linkTexts[i]);
    }
    // The new file was written beside the target, and nothing of it is left.
    QStringList expected = chain;
    // The folder is made for every row, used or not, so it belongs to the expected listing.
    expected += QStringLiteral("saves");
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(allEntries(dir.path()), expected);
}

void tst_Profile::symlinkLoopIsNoFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    // basindrop.ini leads to other.ini and back. Following the links never arrives at a file,
    // neither for reading nor as a place to write.
    QVERIFY(::symlink("other.ini", QFile::encodeName(path).constData()) == 0);
    QVERIFY(::symlink(FileName, QFile::encodeName(dir.filePath(QStringLiteral("other.ini"))).constData()) == 0);

    QCOMPARE(readProfileString(path, "Data", "color"), QByteArray());
    QVERIFY(!writeProfileString(path, "Data", "color", "2"));
    // The link must not be replaced by a regular file just because it leads nowhere.
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(entries(dir.path()), (QStringList{FileName, "other.ini"}));
}

void tst_Profile::permissionRefusals_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // -1: no file
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<bool>("written");

    QTest::newRow("writable file in a writable folder") << 0755 << 0644 << raw("1") << true;
    QTest::newRow("unreadable file is neither read nor overwritten") << 0755 << 0000 << QByteArray() << false;
    // Its owner could write it, but a write needs the old contents to keep the other entries.
    // Unread, they would be lost.
    QTest::newRow("write-only file is not overwritten unread") << 0755 << 0200 << QByteArray() << false;
    // The folder alone would allow a rename over the file. That the file itself is marked
    // read-only must count all the same.
    QTest::newRow("read-only file in a writable folder stays") << 0755 << 0444 << raw("1") << false;
    // The folder takes no new file, so nothing can be written beside the old one. Overwriting in
    // place would be possible, but could leave a half-written file, and is not done.
    QTest::newRow("writable file in a read-only folder is never rewritten in place") << 0555 << 0644 << raw("1") << false;
    QTest::newRow("read-only file in a read-only folder stays") << 0555 << 0444 << raw("1") << false;
    QTest::newRow("no file in a read-only folder") << 0555 << -1 << QByteArray() << false;
    // Mode 0644 on a folder lacks the search bit, so nothing inside can be reached, however open
    // the file's own mode is.
    QTest::newRow("folder that cannot be searched") << 0644 << 0644 << QByteArray() << false;
}

void tst_Profile::permissionRefusals()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QByteArray, read);
    QFETCH(bool, written);

    const std::optional<User> user = unprivilegedUser();
    if (!user)
        QSKIP("no user \"nobody\" to try the refusals as");

    QTemporaryDir top;
    QVERIFY(top.isValid());
    // QTemporaryDir makes its folder for the owner alone. The other user has to be able to pass
    // through it to reach the one below.
    QVERIFY(setMode(top.path(), 0755));
    const QString folder = top.filePath(QStringLiteral("game"));
    QVERIFY(QDir(top.path()).mkdir(QStringLiteral("game")));
    const QString path = folder + u'/' + QString::fromLatin1(FileName);
    const QByteArray old = raw("[Data]\r\ncolor=1\r\n");
    if (fileMode >= 0) {
        QVERIFY(putFile(path, old));
        QVERIFY(handTo(*user, path));
        QVERIFY(setMode(path, mode_t(fileMode)));
    }
    QVERIFY(handTo(*user, folder));
    // Comes last: once the folder is read-only or cannot be searched, a run without root could no
    // longer put the file in or change it.
    QVERIFY(setMode(folder, mode_t(folderMode)));
    // Without root the folder must be ours again before it can be removed.
    const auto restore = qScopeGuard([&] { setMode(folder, 0755); });

    // The calls run as the other user, since root is not held back by most of these modes. Results
    // come back as bytes, and an empty optional means the run itself went wrong.
    const std::optional<QByteArray> seen = runAs(*user, [&] {
        return readProfileString(path, "Data", "color");
    });
    const std::optional<QByteArray> result = runAs(*user, [&] {
        return QByteArray(writeProfileString(path, "Data", "color", "2") ? "written" : "refused");
    });
    QVERIFY2(seen && result, "the unprivileged run failed or printed a message");
    QCOMPARE(*seen, read);
    QCOMPARE(*result, QByteArray(written ? "written" : "refused"));

    // Opens the folder again before the checks. Without root, a folder without its search bit
    // would make mode() return 0 for a file that is there.
    QVERIFY(setMode(folder, 0755));
    if (fileMode >= 0) {
        // Read before the next line changes it. A refused write must not have loosened the mode,
        // and one that went through must have kept it.
        QCOMPARE(int(mode(path)), fileMode);
        QVERIFY(setMode(path, 0644)); // for a test run without root to look inside
        QCOMPARE(fileBytes(path), written ? raw("[Data]\r\ncolor=2\r\n") : old);
        QCOMPARE(entries(folder), QStringList{FileName});
    } else {
        QVERIFY(entries(folder).isEmpty());
    }
}

void tst_Profile::unwritablePlacesFailQuietly_data()
{
    QTest::addColumn<QString>("path"); // <tmp> stands for a fresh temporary folder

    // Even root cannot create a file in /proc.
    QTest::newRow("folder that takes no file for anyone") << QStringLiteral("/proc/basindrop.ini");
    // A write creates the file but not the folders on the way to it; the empty listing in the test
    // shows that "missing" was not made.
    QTest::newRow("folder that does not exist") << QStringLiteral("<tmp>/missing/basindrop.ini");
}

void tst_Profile::unwritablePlacesFailQuietly()
{
    QFETCH(QString, path);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    path.replace(QStringLiteral("<tmp>"), dir.path());

    QVERIFY(!writeProfileString(path, "Data", "color", "2"));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(readProfileString(path, "Data", "color"), QByteArray());
    QVERIFY(entries(dir.path()).isEmpty());
}

void tst_Profile::nonRegularFilesAreNoProfile_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("link to a folder") << QStringLiteral("link");
    QTest::newRow("named pipe that no one writes to") << QStringLiteral("pipe");
    QTest::newRow("device that never ends") << QStringLiteral("device");
}

void tst_Profile::nonRegularFilesAreNoProfile()
{
    // None of these may be opened as a profile: reading a pipe would block and
    // reading /dev/zero would never end.
    QFETCH(QString, kind);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(FileName);
    if (kind == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(QString::fromLatin1(FileName)));
    } else if (kind == u"link") {
        // Links to the temporary folder itself, so the path exists and can be opened but is no
        // regular file.
        QVERIFY(::symlink(QFile::encodeName(dir.path()).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (kind == u"pipe") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else {
        path = QStringLiteral("/dev/zero");
    }
    // Taken without following links, so for the link it is the type "link". The same type must be
    // found after the refused write.
    const mode_t type = [&] {
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & S_IFMT;
    }();

    QCOMPARE(readProfileString(path, "Data", "color"), QByteArray());
    QVERIFY(!writeProfileString(path, "Data", "color", "2"));
    struct stat after {};
    QVERIFY(::lstat(QFile::encodeName(path).constData(), &after) == 0);
    // A write that renamed a new file over the path would leave a regular file in place of the
    // pipe, link or device.
    QCOMPARE(after.st_mode & S_IFMT, type);
    // For the device the path lies outside the temporary folder, which stays empty.
    if (kind != u"device")
        QCOMPARE(entries(dir.path()), QStringList{FileName});
}

void tst_Profile::hugeFiles_data()
{
    // The file is head, then filler repeated to 50 MB, then tail.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QByteArray>("expected");
    // What the file holds after maxpoint is set to 999: head, the filler if
    // it survives, then this.
    QTest::addColumn<bool>("fillerSurvives");
    QTest::addColumn<QByteArray>("tailAfter");

    QByteArray everyByte;
    // In this order a break falls only after bytes 10 and 13, so no line of the repeated filler
    // begins with a bracket and [Data] stays open to the end.
    for (int i = 0; i < 256; ++i)
        everyByte += char(i);

    QTest::newRow("short lines before the section")
        << QByteArray() << raw("k=v\r\n") << raw("[Data]\r\nmaxpoint=345\r\n") << raw("345")
        << true << raw("[Data]\r\nmaxpoint=999\r\n");
    QTest::newRow("short lines inside the section before the key")
        << raw("[Data]\n") << raw("k=v\n") << raw("maxpoint=345\n") << raw("345")
        << true << raw("maxpoint=999\n");
    QTest::newRow("every byte value inside the section")
        << raw("[Data]\r\n") << everyByte << raw("\r\nmaxpoint=345\r\n") << raw("345")
        << true << raw("\r\nmaxpoint=999\r\n");
    // No line break anywhere, so the whole file is one line without an entry. The write has to end
    // that line before it appends the section.
    QTest::newRow("one endless line")
        << QByteArray() << raw("a") << QByteArray() << QByteArray()
        << true << raw("\r\n[Data]\r\nmaxpoint=999\r\n");
    // The read returns the first 510 digits, but the write takes out all 50 MB of the value. The
    // file had no final break and gets none.
    QTest::newRow("one endless value")
        << raw("[Data]\r\nmaxpoint=") << raw("9") << QByteArray() << QByteArray(510, '9')
        << false << raw("999");
    QTest::newRow("NUL bytes only")
        << QByteArray() << raw("\0") << QByteArray() << QByteArray()
        << true << raw("\r\n[Data]\r\nmaxpoint=999\r\n");
    QTest::newRow("NUL bytes, then the section")
        << QByteArray() << raw("\0") << raw("\n[Data]\nmaxpoint=345") << raw("345")
        << true << raw("\n[Data]\nmaxpoint=999");
}

void tst_Profile::hugeFiles()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, filler);
    QFETCH(QByteArray, tail);
    QFETCH(QByteArray, expected);
    QFETCH(bool, fillerSurvives);
    QFETCH(QByteArray, tailAfter);

    constexpr qsizetype Size = 50 * 1024 * 1024;
    // The filler lengths used, 1, 4, 5 and 256 bytes, divide 52428800 evenly, so the body has
    // exactly that size. For "k=v\r\n" it is 10485760 lines.
    const QByteArray body = filler.repeated(Size / filler.size());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    // Large, but still below the limit on the size of a profile, which the next test covers.
    QVERIFY(putFile(path, head + body + tail));

    QCOMPARE(readProfileString(path, "Data", "maxpoint"), expected);
    QVERIFY(writeProfileString(path, "Data", "maxpoint", "999"));
    const QByteArray after = fileBytes(path);
    // QCOMPARE would print 50 MB on a mismatch.
    QVERIFY(after == head + (fillerSurvives ? body : QByteArray()) + tailAfter);
}

void tst_Profile::filesBeyondTheLimitAreNoProfile_data()
{
    // Sparse files: their size costs no disk, and a read that held them
    // would show in time and memory.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("readable");

    // The limit itself belongs to the allowed sizes.
    QTest::newRow("exactly at the limit is read") << platform::MaxProfileSize << true;
    QTest::newRow("one byte over the limit") << platform::MaxProfileSize + 1 << false;
    // More than a signed 32-bit number can hold. The cast of the first factor keeps the product
    // from being worked out as an int.
    QTest::newRow("3 GiB") << qint64(3) * 1024 * 1024 * 1024 << false;
}

void tst_Profile::filesBeyondTheLimitAreNoProfile()
{
    QFETCH(qint64, size);
    QFETCH(bool, readable);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    const QByteArray tail = raw("\n[Data]\nmaxpoint=345\n");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Leaves a hole that reads as NUL bytes. The 21 bytes of the tail then bring the file to
        // exactly the wanted size, and the break they begin with ends the line of NULs.
        QVERIFY(file.resize(size - tail.size()));
        QVERIFY(file.seek(size - tail.size()));
        QCOMPARE(file.write(tail), tail.size());
    }
    struct stat before {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
    // The read and write calls below meet the file several times, but ignoreMessage takes up a
    // single message. A second warning would fail the test through the pattern set in init().
    if (!readable) {
        // One line for the file, however often it is met.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^basindrop: %1: larger than 64 MiB, this is no settings file")
                                                    .arg(QRegularExpression::escape(path))));
    }

    QCOMPARE(readProfileString(path, "Data", "maxpoint"), readable ? raw("345") : QByteArray());
    // A second read, for a key the file does not hold: empty in either case, and without another
    // warning.
    QCOMPARE(readProfileString(path, "Data", "color"), QByteArray());
    // A write that adds a byte would take the file beyond the limit.
    QVERIFY(!writeProfileString(path, "Data", "maxpoint", "3456"));
    // Three digits for three digits: the size stays the same, so a file exactly at the limit may
    // still be changed.
    QCOMPARE(bool(writeProfileString(path, "Data", "maxpoint", "999")), readable);

    struct stat after {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &after) == 0);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(entries(dir.path()), QStringList{FileName});
    // A file that was refused must not have been touched at all, so the time of change is compared
    // down to the nanosecond.
    if (!readable) {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    } else {
        QCOMPARE(readProfileString(path, "Data", "maxpoint"), raw("999"));
    }
}

void tst_Profile::failedWriteLeavesFileWhole_data()
{
    // A child process may write files of at most this many bytes: what
    // goes beyond fails as a full disk would, in the middle of the write.
    QTest::addColumn<QByteArray>("before"); // empty: no file
    QTest::addColumn<qint64>("sizeLimit");

    // 19 bytes, the run of 100000 and a line break make 100021. The new value is as long as the
    // old, so the file to be written has that size too.
    const QByteArray big = "[Data]\r\ncolor=1\r\n; " + QByteArray(100000, 'x') + "\r\n";
    // The new file would be 17 bytes long; what was written of it by then must be cleared away.
    QTest::newRow("new file cut after a few bytes") << QByteArray() << qint64(4);
    QTest::newRow("no byte may be written") << big << qint64(0);
    QTest::newRow("long file cut in the middle") << big << qint64(50000);
    // The hardest case to notice: everything but the last byte was written.
    QTest::newRow("long file cut one byte short") << big << qint64(big.size() - 1);
}

void tst_Profile::failedWriteLeavesFileWhole()
{
    QFETCH(QByteArray, before);
    QFETCH(qint64, sizeLimit);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    if (!before.isEmpty())
        QVERIFY(putFile(path, before));
    const ino_t inodeBefore = inode(path);

    int channel[2];
    QVERIFY(::pipe(channel) == 0);
    // The size limit is set in a child, because it holds for the whole process and would hit the
    // test's own output and later tests.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(channel[0]);
        ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        // The limit covers regular files only, so the child can still send its answer through the
        // pipe.
        const rlimit limit{rlim_t(sizeLimit), rlim_t(sizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(2);
        // One letter tells written from refused. The child then leaves with _exit, so that no
        // destructor runs there: the one of QTemporaryDir would delete the folder the parent is
        // about to examine.
        const char result = writeProfileString(path, "Data", "color", "2") ? 'w' : 'r';
        ::_exit(::write(channel[1], &result, 1) == 1 ? 0 : 3);
    }
    ::close(channel[1]);
    char result = 0;
    // The parent has closed its own writing end, so a child that ends without an answer makes this
    // read return 0 and the test fail, not hang.
    QCOMPARE(::read(channel[0], &result, 1), ssize_t(1));
    ::close(channel[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    QCOMPARE(result, 'r');
    if (before.isEmpty()) {
        QVERIFY(entries(dir.path()).isEmpty());
    } else {
        // Not QCOMPARE, so that a mismatch does not print 100 KB.
        QVERIFY(fileBytes(path) == before);
        QCOMPARE(inode(path), inodeBefore);
        QCOMPARE(entries(dir.path()), QStringList{FileName});
    }
}

void tst_Profile::newFileLeftByACutWrite_data()
{
    // What stands at ".basindrop.ini.new" before the write.
    QTest::addColumn<QString>("left");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("problem"); // what the refusal says about the new file

    QTest::newRow("a half-written copy is reused") << QStringLiteral("copy") << true << QString();
    QTest::newRow("a read-only copy is reused") << QStringLiteral("read-only copy") << true << QString();
    QTest::newRow("a copy of our own we may not open (mode 0000) is reused")
        << QStringLiteral("mode 0000") << true << QString();
    // The holder may still be writing, so its copy must be neither truncated nor renamed.
    QTest::newRow("a copy another write holds locked is left to it, after a wait")
        << QStringLiteral("locked") << false << QStringLiteral("is held by another program");
    QTest::newRow("a symbolic link is not followed")
        << QStringLiteral("link") << false << QStringLiteral("is a symbolic link");
    // The second name leads to the same inode, so truncating the new file would empty the other
    // file as well.
    QTest::newRow("a file with a second name is not truncated")
        << QStringLiteral("hard link") << false << QStringLiteral("hard link");
    QTest::newRow("a folder is left alone") << QStringLiteral("folder") << false << QStringLiteral("is a folder");
    QTest::newRow("a named pipe is left alone") << QStringLiteral("pipe") << false << QStringLiteral("is a named pipe");
    QTest::newRow("another user's copy we may not open is left alone")
        << QStringLiteral("someone else's") << false << QStringLiteral("belongs to another user");
}

void tst_Profile::newFileLeftByACutWrite()
{
    QFETCH(QString, left);
    QFETCH(bool, written);
    QFETCH(QString, problem);
    if (left == u"someone else's" && ::geteuid() != 0)
        QSKIP("only root can leave a file of another user's");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    const QString newFile = dir.filePath(QStringLiteral(".basindrop.ini.new"));
    const QString other = dir.filePath(QStringLiteral("other"));
    const QByteArray old = raw("[Data]\r\ncolor=1\r\n");
    const QByteArray otherBytes = raw("someone else's file, longer than the settings\r\n");
    QVERIFY(putFile(path, old));
    // Differs from every mode given to the leftover file below, so the check at the end shows that
    // the mode comes from the settings file and not from the leftover.
    QVERIFY(setMode(path, 0640));
    QVERIFY(putFile(other, otherBytes));
    QFile locked(newFile);
    if (left == u"copy" || left == u"read-only copy" || left == u"locked" || left == u"mode 0000"
        || left == u"someone else's") {
        // 25 bytes, longer than the 17 the write will produce. If a reused copy were not
        // truncated, "; cut sh" would still stand at its end.
        QVERIFY(putFile(newFile, raw("[Data]\r\ncolor=1\r\n; cut sh")));
        QVERIFY(setMode(newFile, left == u"read-only copy" ? 0400 : left == u"locked" || left == u"copy" ? 0666
                                 : left == u"mode 0000"        ? 0000
                                                               : 0600));
    } else if (left == u"pipe") {
        QVERIFY(::mkfifo(QFile::encodeName(newFile).constData(), 0600) == 0);
    } else if (left == u"link") {
        // The target is relative to the folder. Were the link followed, the file "other" would be
        // overwritten.
        QVERIFY(::symlink("other", QFile::encodeName(newFile).constData()) == 0);
    } else if (left == u"hard link") {
        QVERIFY(::link(QFile::encodeName(other).constData(), QFile::encodeName(newFile).constData()) == 0);
    } else {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".basindrop.ini.new")));
    }
    if (left == u"locked") {
        // The lock belongs to this open file, so it lasts as long as "locked" stays open, to the
        // end of the test. flock needs no write access for an exclusive lock.
        QVERIFY(locked.open(QIODevice::ReadOnly));
        QVERIFY(::flock(locked.handle(), LOCK_EX | LOCK_NB) == 0);
    }
    // Listed before the write, so that a refusal can be shown to leave the entries as they were.
    const QStringList before = entries(dir.path());
    // As a user who owns the folder and its files but has no root's way past
    // a read-only file.
    const std::optional<User> user = unprivilegedUser();
    if (!user)
        QSKIP("no user \"nobody\" to write as");
    for (const QString &name : {dir.path(), path, newFile, other}) {
        // The one name kept back stays with root at mode 0600, which the other user may not open.
        if (name != newFile || left != u"someone else's")
            QVERIFY(handTo(*user, name));
    }

    const std::optional<QByteArray> result = runAs(*user, [&] {
        const platform::ProfileWrite write = writeProfileString(path, "Data", "color", "2");
        // Carries the reason along with the refusal, since the problem text cannot be reached from
        // this process otherwise.
        return write ? QByteArray("written") : "refused: " + write.problem;
    });
    QVERIFY2(result, "the unprivileged run failed or printed a message");
    if (written) {
        QCOMPARE(*result, QByteArray("written"));
    } else {
        // The message has to begin with the path of the new file, not of the settings file,
        // because that is the one the user must look at.
        QVERIFY2(result->startsWith("refused: " + QFile::encodeName(newFile)), result->constData());
        QVERIFY2(result->contains(problem.toUtf8()), result->constData());
    }
    // Checked for every row: neither the link nor the second name may have led the write to this
    // file.
    QCOMPARE(fileBytes(other), otherBytes);
    if (written) {
        QCOMPARE(fileBytes(path), raw("[Data]\r\ncolor=2\r\n"));
        QCOMPARE(int(mode(path)), 0640);
        // The new file's name is gone because it was renamed to the settings file, not copied.
        QCOMPARE(entries(dir.path()), (QStringList{FileName, "other"}));
    } else {
        QCOMPARE(fileBytes(path), old);
        QCOMPARE(entries(dir.path()), before);
    }
}

void tst_Profile::waitForAHeldLockTriesEvery20Ms_data()
{
    QTest::addColumn<bool>("watch");   // an inotify instance is to be had
    QTest::addColumn<bool>("givenUp"); // the other write lets go of the lock once the wait has begun

    QTest::newRow("a lock held throughout, the folder watched: refused after the wait") << true << false;
    QTest::newRow("a lock held throughout, without a watch: refused after the wait") << false << false;
    QTest::newRow("a lock given up during the wait, the folder watched: written") << true << true;
    QTest::newRow("a lock given up during the wait, without a watch: written") << false << true;
}

// A held lock is tried again when something happens in the folder, or after
// 20 ms: the wait's own opening and closing of the new file, which its watch
// sees too, do not wake it, and without an inotify instance to be had it
// sleeps between tries (it does not spin on the lock, asking for a watch each
// time). Nothing else happens in the folder, so a wait of two seconds makes
// about a hundred tries; a slow machine makes fewer. A lock given up during
// the wait is seen either way.
void tst_Profile::waitForAHeldLockTriesEvery20Ms()
{
    QFETCH(bool, watch);
    QFETCH(bool, givenUp);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    QVERIFY(putFile(path, raw("[Data]\r\ncolor=1\r\n")));
    QVERIFY(putFile(dir.filePath(QStringLiteral(".basindrop.ini.new")), QByteArray()));
    // flock locks belong to the open file, not to the process. A lock taken through this handle
    // therefore holds off the write below even though both run in the same program.
    QFile locked(dir.filePath(QStringLiteral(".basindrop.ini.new")));
    QVERIFY(locked.open(QIODevice::ReadOnly));
    QVERIFY(::flock(locked.handle(), LOCK_EX | LOCK_NB) == 0);

    // The counters are cleared before their switches go on, and the lock above was taken before
    // either, so just the calls of the write are counted.
    s_inotifyCalls = 0;
    s_noInotify = !watch;
    s_lockTries = 0;
    s_countLockTries = true;
    // Puts the switches back even when a check below ends the test early; otherwise later tests
    // would run without inotify.
    const auto restore = qScopeGuard([] {
        s_noInotify = false;
        s_countLockTries = false;
    });
    std::thread other;
    if (givenUp) {
        // Waits for the second try, so the lock is known to be released during the wait and not
        // before the write has met it.
        other = std::thread([&] {
            while (s_lockTries < 2) // the first try, and the one as the watch begins (or fails to)
                std::this_thread::yield();
            ::flock(locked.handle(), LOCK_UN);
        });
    }
    QElapsedTimer waited;
    waited.start();
    const platform::ProfileWrite write = writeProfileString(path, "Data", "color", "2");
    // Read before the join, so it covers the write alone. It sets the most tries allowed: 2000 ms
    // give 2000 / 20 + 3 = 103.
    const qint64 elapsed = waited.elapsed();
    s_countLockTries = false;
    // No check stands between the start of the thread and this point. A return in between would
    // destroy a joinable std::thread, which ends the program.
    if (other.joinable())
        other.join();

    // One failed request has to be enough for the whole wait, however many tries follow.
    if (!watch)
        QCOMPARE(s_inotifyCalls.load(), 1);
    // One at the start, one as the watch begins, one after each 20 ms.
    QVERIFY2(s_lockTries >= 2 && s_lockTries <= elapsed / 20 + 3,
             (QByteArray::number(s_lockTries.load()) + " tries in " + QByteArray::number(elapsed) + " ms")
                 .constData());
    if (givenUp) {
        // A released lock must lead to a finished write, and not to the refusal that a lock held
        // throughout ends in.
        QVERIFY2(write, write.problem.constData());
        QCOMPARE(fileBytes(path), raw("[Data]\r\ncolor=2\r\n"));
    } else {
        QVERIFY(!write);
        QVERIFY2(write.problem.contains("is held by another program"), write.problem.constData());
        QCOMPARE(fileBytes(path), raw("[Data]\r\ncolor=1\r\n"));
    }
}

void tst_Profile::writeStartsFromTheDefault_data()
{
    QTest::addColumn<QByteArray>("defaults"); // empty: none
    QTest::addColumn<QByteArray>("own");      // empty: none
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("first write copies the default and changes it")
        << raw("; shipped\r\n[Data]\r\ncolor=1\r\n") << QByteArray() << raw("; shipped\r\n[Data]\r\ncolor=2\r\n");
    // The default uses LF, but the section added to the copy has CR LF, as with any other write.
    QTest::newRow("first write adds what the default lacks")
        << raw("; shipped\n") << QByteArray() << raw("; shipped\n[Data]\r\ncolor=2\r\n");
    // The path of the default is still passed, but no file is there; that counts as having no
    // default and is no error.
    QTest::newRow("no default: a file of its own")
        << QByteArray() << QByteArray() << raw("[Data]\r\ncolor=2\r\n");
    // The default is left out of account once an own file exists: its color=1 is neither copied
    // nor merged.
    QTest::newRow("the own file once there is one")
        << raw("[Data]\r\ncolor=1\r\n") << raw("[Data]\r\nmaxpoint=9\r\n") << raw("[Data]\r\nmaxpoint=9\r\ncolor=2\r\n");
}

void tst_Profile::writeStartsFromTheDefault()
{
    QFETCH(QByteArray, defaults);
    QFETCH(QByteArray, own);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("shipped")));
    const QString defaultPath = dir.filePath(QStringLiteral("shipped/basindrop.ini"));
    const QString path = dir.filePath(FileName);
    if (!defaults.isEmpty())
        QVERIFY(putFile(defaultPath, defaults));
    if (!own.isEmpty())
        QVERIFY(putFile(path, own));

    // The last argument names the file to start from. The result goes to "path" only.
    QVERIFY(writeProfileString(path, "Data", "color", "2", defaultPath));
    QCOMPARE(fileBytes(path), after);
    QCOMPARE(fileBytes(defaultPath), defaults);
    // Needed besides the bytes: a missing default and one created empty would look the same to
    // fileBytes.
    QCOMPARE(entries(dir.filePath(QStringLiteral("shipped"))),
             defaults.isEmpty() ? QStringList() : QStringList{FileName});
}

void tst_Profile::snapshotSeesChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("current");

    QTest::newRow("nothing changed") << QStringLiteral("none") << true;
    // Reading may move the access time, which must not count as a change.
    QTest::newRow("read again") << QStringLiteral("read") << true;
    QTest::newRow("same size rewritten in place") << QStringLiteral("in place") << false;
    // Size and modification time are both as before, so a comparison of those two alone would miss
    // the edit. The kernel's own time of status change cannot be set back this way.
    QTest::newRow("times set back after an edit") << QStringLiteral("touched back") << false;
    QTest::newRow("replaced by a write") << QStringLiteral("write") << false;
    QTest::newRow("removed") << QStringLiteral("remove") << false;
}

void tst_Profile::snapshotSeesChanges()
{
    QFETCH(QString, change);
    QFETCH(bool, current);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    QVERIFY(putFile(path, raw("[Data]\r\ncolor=1\r\n")));
    // Taken before any change. From here on it should answer from what it read now, whatever
    // becomes of the file.
    const platform::ProfileSnapshot snapshot(path);
    QCOMPARE(snapshot.value("Data", "color"), raw("1"));

    struct stat before {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &before) == 0);
    if (change == u"read") {
        QCOMPARE(readProfileString(path, "Data", "color"), raw("1"));
    } else if (change == u"in place" || change == u"touched back") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Byte 14 is the value: 8 bytes of "[Data]\r\n" and 6 of "color=" come before it. Opening
        // for reading and writing keeps the contents, so one byte changes and the size does not.
        QVERIFY(file.seek(14));
        QCOMPARE(file.write("2"), qint64(1));
        // Closed before the times are set back, since a write flushed later would move the
        // modification time again.
        file.close();
        if (change == u"touched back") {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
        }
    } else if (change == u"write") {
        QVERIFY(writeProfileString(path, "Data", "color", "2"));
    } else if (change == u"remove") {
        QVERIFY(QFile::remove(path));
    }

    QCOMPARE(snapshot.isCurrent(), current);
    // Even when the file was changed or removed, the snapshot still gives the old value; being out
    // of date shows in isCurrent() alone.
    QCOMPARE(snapshot.value("Data", "color"), raw("1"));
}

void tst_Profile::concurrentWritersKeepEachOthersValues()
{
    // Two programs write their own keys of one file as fast as they can: a
    // write that read the file before the other's rename would put back the
    // other's older value.
    constexpr int Writes = 2000;
    // On tmpfs where there is one: syncing costs nothing there, and the
    // writes come as close together as they can.
    QTemporaryDir dir((QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                          : QDir::tempPath())
                      + QStringLiteral("/tst_profile-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(FileName);
    QVERIFY(putFile(path, raw("; both programs' keys\r\n[Data]\r\n")));

    struct Writer
    {
        // The child's process number, and below it the reading end of the pipe its report comes
        // through.
        pid_t pid;
        int result;
    };
    QList<Writer> writers;
    // Processes, not threads, because the writers stand for two separate programs, each with its
    // own open files and locks.
    for (const char *key : {"first", "second"}) {
        int channel[2];
        QVERIFY(::pipe(channel) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(channel[0]);
            // Failed writes, then reads of our own key that found another value,
            // and why the first write that failed did.
            int failed = 0;
            int lost = 0;
            QByteArray why;
            for (int i = 1; i <= Writes; ++i) {
                const QByteArray value = QByteArray::number(i);
                // The result is kept, not just tested, because its problem text is wanted when the
                // write failed.
                if (const platform::ProfileWrite written = writeProfileString(path, "Data", key, value); !written) {
                    // The count is still 0 at the first failure only, so later ones do not replace
                    // its reason.
                    if (!failed++)
                        why = ": " + written.problem;
                } else if (readProfileString(path, "Data", key) != value) {
                    // The other program never writes this key, so another value here means that
                    // its write put back an older copy of the file.
                    ++lost;
                }
            }
            const QByteArray report = QByteArray::number(failed) + ' ' + QByteArray::number(lost) + why;
            ::_exit(::write(channel[1], report.constData(), size_t(report.size())) == report.size() ? 0 : 3);
        }
        ::close(channel[1]);
        // The parent's writing end is closed by now, before the next fork. Otherwise the second
        // child would inherit it and the first report would not end until that child did too.
        writers.append({child, channel[0]});
    }
    for (const Writer &writer : writers) {
        // The report is read to its end before waiting for the child, so a long one cannot fill
        // the pipe and leave both sides waiting for each other.
        const QByteArray report = readToEnd(writer.result);
        int status = 0;
        QCOMPARE(::waitpid(writer.pid, &status, 0), writer.pid);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(report, QByteArray("0 0")); // failed writes, own values lost
    }
    // Both last values must be there. A write based on an outdated copy would have taken one of
    // the keys back to an earlier number.
    QCOMPARE(readProfileString(path, "Data", "first"), QByteArray::number(Writes));
    QCOMPARE(readProfileString(path, "Data", "second"), QByteArray::number(Writes));
    QCOMPARE(entries(dir.path()), QStringList{FileName});
}

QTEST_GUILESS_MAIN(tst_Profile)
#include "tst_profile.moc"
