// Where the settings file lives, portable or installed, and how start-up
// reads it.
#include "platform/settingspath.h"
#include "rgn/mod_RGN_Proc.h"

#include "asuser.h"
#include "scene.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>
#include <cerrno>
#include <sys/stat.h>

namespace {

// Beside and Own differ in the value of color alone, so the value read back tells which file was
// used: 1 for the one beside the program, 2 for the user's own.
constexpr auto Beside = "[Data]\r\ncolor=1\r\n";
constexpr auto Own = "[Data]\r\ncolor=2\r\n";

// A file that cannot be opened gives nullopt, not an empty array, so a comparison with nullopt
// asks for an absent file and an empty file would fail it.
std::optional<QByteArray> fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Mode goes on with chmod after the file is opened, so the umask cannot alter it and even 0444
// works: permission is checked at opening, and bytes still buffered go out through the open
// descriptor when file is destroyed. Existing contents are replaced.
bool putFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The mask drops the file type and keeps the permission bits. A failed stat gives 0, which cannot
// pass for the 0700 that is asked for below.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// Qt Test runs each of these slots as a test, once for every row that the slot of the same name
// with _data adds. startUpReadsTheFileOnce has no such partner and runs once.
class tst_settings : public QObject
{
    Q_OBJECT

private slots:
    void placeFollowsTheFolder_data();
    void placeFollowsTheFolder();
    void installedWhereverTheTreeLies_data();
    void installedWhereverTheTreeLies();
    void failedWriteSaysWhy_data();
    void failedWriteSaysWhy();
    void startUpReadsTheFileOnce();
};

void tst_settings::placeFollowsTheFolder_data()
{
    // The program's folder is "game" with the file "basindrop.ini" beside the
    // program maybe in it; the user's file lies where the row expects it.
    QTest::addColumn<int>("folderMode");
    // Permission bits of the default file; the test creates it for values from 0 up, so -1 never
    // reaches the cast to mode_t.
    QTest::addColumn<int>("besideMode"); // -1: no file beside the program
    QTest::addColumn<bool>("ownFile");    // one in the user's settings folder
    QTest::addColumn<QString>("configHome"); // "unset", or the variable's value; <top> is the test's folder
    QTest::addColumn<QString>("file");    // where the settings are written, from <top>
    // The value of color before anything is stored; empty when neither file gives one.
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("after"); // the written file after storing colour 0; empty: the write fails

    const QString xdg = QStringLiteral("xdg/basindrop/basindrop.ini");
    const QString home = QStringLiteral("home/.config/basindrop/basindrop.ini");
    const QString beside = QStringLiteral("game/basindrop.ini");
    // Both arrays hold the same bytes, because color is the sole key in Beside. The two names tell
    // the rows apart: fromBeside is the text beside the program with the new value put in, fresh
    // is a new file or the user's own after the write.
    const QByteArray fromBeside("[Data]\r\ncolor=0\r\n");
    const QByteArray fresh("[Data]\r\ncolor=0\r\n");

    QTest::newRow("portable, no file yet: created beside the program")
        << 0755 << -1 << false << "<top>/xdg" << beside << QByteArray() << fresh;
    QTest::newRow("portable with its file: read and written beside the program")
        << 0755 << 0644 << false << "<top>/xdg" << beside << QByteArray("1") << fromBeside;
    QTest::newRow("portable: a user's file elsewhere is not looked at")
        << 0755 << 0644 << true << "<top>/xdg" << beside << QByteArray("1") << fromBeside;
    // The user's file exists here too, so this row also shows that a refused write does not move
    // on to it: Own must still be there unchanged.
    QTest::newRow("portable: a read-only file beside the program stays")
        << 0755 << 0444 << true << "<top>/xdg" << beside << QByteArray("1") << QByteArray();
    QTest::newRow("installed, nothing anywhere: the user's file is created")
        << 0555 << -1 << false << "<top>/xdg" << xdg << QByteArray() << fresh;
    QTest::newRow("installed with a default: read, and copied by the first write")
        << 0555 << 0444 << false << "<top>/xdg" << xdg << QByteArray("1") << fromBeside;
    // The folder's mode decides, not the file's. With 0555 on the folder the game counts as
    // installed, although mode 0666 would let the user write the default itself.
    QTest::newRow("installed: a writable default is never written")
        << 0555 << 0666 << false << "<top>/xdg" << xdg << QByteArray("1") << fromBeside;
    QTest::newRow("installed: the user's own file wins over the default")
        << 0555 << 0444 << true << "<top>/xdg" << xdg << QByteArray("2") << fresh;
    QTest::newRow("installed: the user's own file without a default")
        << 0555 << -1 << true << "<top>/xdg" << xdg << QByteArray("2") << fresh;
    QTest::newRow("installed, XDG_CONFIG_HOME unset: ~/.config")
        << 0555 << 0444 << false << "unset" << home << QByteArray("1") << fromBeside;
    QTest::newRow("installed, XDG_CONFIG_HOME empty: ~/.config")
        << 0555 << -1 << true << "" << home << QByteArray("2") << fresh;
    // The XDG base directory rules want an absolute path, so a relative value counts as not set.
    // The user's file is therefore put under home, and reading 2 from it proves that the folder
    // xdg was passed over.
    QTest::newRow("installed, XDG_CONFIG_HOME relative: ~/.config")
        << 0555 << 0444 << true << "xdg" << home << QByteArray("2") << fresh;
}

// Builds the row's tree, hands it to an unprivileged user, lets that user find the place, read and
// write, and then checks the files from the test's own process.
void tst_settings::placeFollowsTheFolder()
{
    QFETCH(int, folderMode);
    QFETCH(int, besideMode);
    QFETCH(bool, ownFile);
    QFETCH(QString, configHome);
    QFETCH(QString, file);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, after);

    // Permission bits do not hold root back: as root, a folder with mode 0555 would still take a
    // new file, and the installed rows could not be told from the portable ones.
    const std::optional<User> user = unprivilegedUser();
    if (!user)
        QSKIP("no user \"nobody\" to try the folders as");
    QTemporaryDir top;
    QVERIFY(top.isValid());
    // QTemporaryDir makes its folder for the owner alone, and the other user has to pass through
    // it to reach anything below.
    QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
    const QDir dir(top.path());
    for (const char *folder : {"game", "xdg", "home"}) {
        QVERIFY(dir.mkdir(QString::fromLatin1(folder)));
        QVERIFY(handTo(*user, dir.filePath(QString::fromLatin1(folder))));
    }
    const QString game = dir.filePath(QStringLiteral("game"));
    const QString besidePath = dir.filePath(QStringLiteral("game/basindrop.ini"));
    // The user's file where this row's environment puts it.
    const QString ownPath = dir.filePath(configHome == u"<top>/xdg" ? QStringLiteral("xdg/basindrop/basindrop.ini")
                                                                    : QStringLiteral("home/.config/basindrop/basindrop.ini"));
    if (besideMode >= 0) {
        QVERIFY(putFile(besidePath, Beside, mode_t(besideMode)));
        QVERIFY(handTo(*user, besidePath));
    }
    if (ownFile) {
        QVERIFY(QDir().mkpath(QFileInfo(ownPath).path()));
        QVERIFY(putFile(ownPath, Own, 0644));
        // mkpath may have made several levels, and each must belong to the user. The walk goes up
        // from the file and ends at the handed-over xdg or home, which lacks the trailing slash of
        // the prefix: home/.config/basindrop/basindrop.ini, then home/.config/basindrop, then
        // home/.config.
        for (QString path = ownPath; path.startsWith(dir.filePath(QStringLiteral("xdg/"))) || path.startsWith(dir.filePath(QStringLiteral("home/")));
             path = QFileInfo(path).path())
            QVERIFY(handTo(*user, path));
    }
    // Comes after the default file is in place, since a folder without write permission takes no
    // new entries, not even from its owner.
    QVERIFY(::chmod(QFile::encodeName(game).constData(), mode_t(folderMode)) == 0);
    // Deleting an entry needs write permission on its folder. The guard is declared after top and
    // so runs before top removes the tree, also when a check returns early.
    const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(game).constData(), 0755); });
    // Values without the marker pass through unchanged; the word "unset" is turned into a null
    // array in the call below, whereas the empty row passes an empty value.
    const QByteArray variable = QString(configHome).replace(QStringLiteral("<top>"), top.path()).toLocal8Bit();
    const QString homePath = dir.filePath(QStringLiteral("home"));

    // The lambda's result comes back as one string, for example "game/basindrop.ini|1|written",
    // and the comparisons are made here, outside the lambda.
    const std::optional<QByteArray> seen = runAs(*user, [&] {
        const platform::SettingsPlace place = platform::settingsPlace(
            QFile::encodeName(game), "basindrop", configHome == u"unset" ? QByteArray() : variable,
            QFile::encodeName(homePath));
        // Read before the write, or the value would be the 0 stored by the test itself.
        const QByteArray value = platform::readSetting(place, "Data", "color");
        const bool written = bool(platform::writeSetting(place, "Data", "color", "0"));
        return QDir(top.path()).relativeFilePath(QFile::decodeName(place.file)).toLocal8Bit() + '|' + value + '|'
            + (written ? "written" : "refused");
    });
    QVERIFY2(seen, "the unprivileged run failed or printed a message");
    const QList<QByteArray> parts = seen->split('|');
    // An empty value still leaves three parts: "xdg/basindrop/basindrop.ini||written" splits into
    // the path, an empty array and the outcome.
    QCOMPARE(parts.size(), 3);
    QCOMPARE(QString::fromLocal8Bit(parts[0]), file);
    QCOMPARE(parts[1], read);
    QCOMPARE(parts[2], QByteArray(after.isEmpty() ? "refused" : "written"));

    const QString written = dir.filePath(file);
    if (!after.isEmpty())
        QCOMPARE(fileBytes(written), std::optional<QByteArray>(after));
    // Whatever is not the settings file stays as it was.
    if (written != besidePath)
        QCOMPARE(fileBytes(besidePath), besideMode >= 0 ? std::optional<QByteArray>(Beside) : std::nullopt);
    if (written != ownPath)
        QCOMPARE(fileBytes(ownPath), ownFile ? std::optional<QByteArray>(Own) : std::nullopt);
    // The whole listing is compared, hidden names included, so a temporary or lock file left
    // beside the program fails the test as well.
    QStringList expectedInGame;
    if (besideMode >= 0 || written == besidePath)
        expectedInGame += QStringLiteral("basindrop.ini");
    QCOMPARE(QDir(game).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), expectedInGame);
    // A settings folder made for the user is the user's alone.
    if (written != besidePath && !ownFile)
        QCOMPARE(int(modeOf(QFileInfo(written).path())), 0700);
}

void tst_settings::installedWhereverTheTreeLies_data()
{
    // The program's folder under the test's own (written by whoever runs the
    // test, root too), and the folder the build installs programs into.
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("installFolder");
    QTest::addColumn<QByteArray>("home"); // <top>/home, or as given
    QTest::addColumn<QByteArray>("file"); // from <top>; empty: no place to write

    const QByteArray own("home/.config/basindrop/basindrop.ini");
    QTest::newRow("a copy of the installed tree (DESTDIR)") << QByteArray("root/usr/games") << QByteArray("/usr/games")
                                                          << QByteArray("<top>/home") << own;
    QTest::newRow("the install folder given with a trailing slash")
        << QByteArray("root/usr/local/bin") << QByteArray("/usr/local/bin/") << QByteArray("<top>/home") << own;
    // The match has to fall on a whole folder name. "my-usr/games" ends in "usr/games" but not in
    // "/usr/games", so the slash at the front of the install folder must take part in the
    // comparison.
    QTest::newRow("a folder that only ends in the same letters is portable")
        << QByteArray("root/my-usr/games") << QByteArray("/usr/games") << QByteArray("<top>/home")
        << QByteArray("root/my-usr/games/basindrop.ini");
    // The single byte FC is not valid UTF-8, so a path that went through QString could come back
    // changed. The escape stops at "l" because that is no hex digit; a letter from a to f there
    // would be taken into it.
    QTest::newRow("a portable copy in a Latin-1 named folder keeps its bytes")
        << QByteArray("Spiele-M\xfcller") << QByteArray("/usr/games") << QByteArray("<top>/home")
        << QByteArray("Spiele-M\xfcller/basindrop.ini");
    QTest::newRow("an installed game without a home has no place")
        << QByteArray("root/usr/games") << QByteArray("/usr/games") << QByteArray() << QByteArray();
}

// Everything runs as the test's own user in folders with mode 0755, so it is the end of the path,
// not a missing write permission, that marks a game as installed.
void tst_settings::installedWhereverTheTreeLies()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, installFolder);
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, file);

    QTemporaryDir top;
    QVERIFY(top.isValid());
    // Ends in a slash, so relative names are simply appended, and the replacement of "<top>/"
    // further down takes the slash with it.
    const QByteArray base = QFile::encodeName(top.path()) + '/';
    QVERIFY(QDir().mkpath(QFile::decodeName(base + "root")));
    // Made byte for byte: the name need not be UTF-8.
    QByteArray made = base;
    // For "root/usr/games" this makes root, root/usr and root/usr/games in turn. root exists
    // already from the line above, hence EEXIST is accepted.
    for (const QByteArray &part : folder.split('/')) {
        made += part + '/';
        QVERIFY(::mkdir(made.constData(), 0755) == 0 || errno == EEXIST);
    }
    const platform::SettingsPlace place = platform::settingsPlace(base + folder, "basindrop", QByteArray(),
                                                                  QByteArray(home).replace("<top>/", base),
                                                                  installFolder);
    QCOMPARE(place.file, file.isEmpty() ? QByteArray() : base + file);
    // A place without a file carries its reason in problem, and a write to it must fail with that
    // very text instead of inventing a path.
    if (file.isEmpty()) {
        QVERIFY(!place.problem.isEmpty());
        const platform::ProfileWrite write = platform::writeSetting(place, "Data", "color", "1");
        QCOMPARE(write.outcome, platform::ProfileWrite::Failed);
        QCOMPARE(write.problem, place.problem);
        return;
    }
    // Nothing has made the folder home yet, so in the installed rows the write has to create home,
    // .config and basindrop before the file.
    QVERIFY(platform::writeSetting(place, "Data", "color", "1"));
    QCOMPARE(platform::readSetting(place, "Data", "color"), QByteArray("1"));
    // Plain stat on the bytes, since the Latin-1 name may not survive a conversion to QString.
    struct stat info {};
    QVERIFY(::stat((base + file).constData(), &info) == 0);
    // An installed game leaves its folder as it was.
    if (!file.startsWith(folder + '/')) {
        QVERIFY(::stat((base + folder + "/basindrop.ini").constData(), &info) != 0);
    }
}

void tst_settings::failedWriteSaysWhy_data()
{
    // An installed game (its folder takes no file) run by a user with this
    // XDG_CONFIG_HOME under the test's folder <top>, or a portable copy with
    // a read-only file beside it.
    QTest::addColumn<QByteArray>("configHome");
    QTest::addColumn<bool>("portable");
    QTest::addColumn<QByteArray>("problem"); // <top> stands for the test's folder

    QTest::newRow("XDG_CONFIG_HOME is a file") << QByteArray("<top>/file") << false
                                               << QByteArray("<top>/file is no folder");
    QTest::newRow("XDG_CONFIG_HOME is a folder the user may not write")
        << QByteArray("<top>/root's") << false
        << QByteArray("cannot create the folder <top>/root's/basindrop: Permission denied");
    // The configured folder is a link to itself, so resolving anything beneath it fails with
    // ELOOP, whose text ends the message.
    QTest::newRow("XDG_CONFIG_HOME is a loop of links")
        << QByteArray("<top>/loop") << false << QByteArray("<top>/loop/basindrop: Too many levels of symbolic links");
    QTest::newRow("a read-only file beside a portable copy")
        << QByteArray("<top>/xdg") << true << QByteArray("<top>/game/basindrop.ini is read-only");
}

// Runs one write as the unprivileged user and compares the whole text of the problem, paths
// included.
void tst_settings::failedWriteSaysWhy()
{
    QFETCH(QByteArray, configHome);
    QFETCH(bool, portable);
    QFETCH(QByteArray, problem);

    const std::optional<User> user = unprivilegedUser();
    // Root is a must here: the folder "root's" has to belong to somebody other than the user who
    // is refused. Made by an ordinary user for himself, it would be writable.
    if (!user || ::geteuid() != 0)
        QSKIP("needs root to hand the folders to \"nobody\"");
    QTemporaryDir top;
    QVERIFY(top.isValid());
    QVERIFY(::chmod(QFile::encodeName(top.path()).constData(), 0755) == 0);
    const QByteArray base = QFile::encodeName(top.path());
    QVERIFY(putFile(top.filePath(QStringLiteral("file")), "not a folder", 0644));
    QVERIFY(QDir(top.path()).mkdir(QStringLiteral("root's")));
    // The target is relative and names the link itself, which makes the loop.
    QVERIFY(::symlink("loop", (base + "/loop").constData()) == 0);
    QVERIFY(QDir(top.path()).mkdir(QStringLiteral("game")));
    const QString game = top.filePath(QStringLiteral("game"));
    // Handing over game makes the folder writable and the copy portable, so the refusal can come
    // only from mode 0444 on the file. Otherwise the folder stays with root and takes no file from
    // the user.
    if (portable) {
        QVERIFY(handTo(*user, game));
        QVERIFY(putFile(game + QStringLiteral("/basindrop.ini"), Beside, 0444));
        QVERIFY(handTo(*user, game + QStringLiteral("/basindrop.ini")));
    } else {
        QVERIFY(::chmod(QFile::encodeName(game).constData(), 0555) == 0);
    }

    const std::optional<QByteArray> said = runAs(*user, [&] {
        const platform::SettingsPlace place = platform::settingsPlace(
            QFile::encodeName(game), "basindrop", QByteArray(configHome).replace("<top>", base), base + "/home");
        const platform::ProfileWrite write = platform::writeSetting(place, "Data", "color", "0");
        // An unexpected success returns "written", which matches no row's problem and so fails the
        // comparison.
        return write ? QByteArray("written") : write.problem;
    });
    QVERIFY2(said, "the unprivileged run failed or printed a message");
    QCOMPARE(*said, QByteArray(problem).replace("<top>", base));
}

void tst_settings::startUpReadsTheFileOnce()
{
    // Start-up asks for the colour and the best total: one opening of the
    // file serves both, and both show.
    Scene scene;
    scene.writeSettings("[Data]\r\ncolor=2\r\nmaxpoint=345\r\n");
    // Non-blocking, so the reading loop below ends with an error once the queue is empty instead
    // of waiting for another event.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    // Set after writeSettings, both because the file must exist to be watched and because the
    // test's own opening must not be counted.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(Scene::settingsPath()).constData(), IN_OPEN) >= 0);

    scene.start();
    // Asked before the event loop runs and before the count is taken, so this read too has to be
    // answered from what start-up loaded.
    QCOMPARE(mod_RGN_Proc::GetIniString(QStringLiteral("Data"), QStringLiteral("maxpoint")), QStringLiteral("345"));

    int opens = 0;
    // Aligned because the bytes are looked at as inotify_event records in place.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        // Records vary in length: each is the fixed header plus len bytes of name, so the step is
        // worked out anew from the record at hand.
        for (ssize_t at = 0; at < n; at += ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event *>(buffer + at)->len))
            opens += (reinterpret_cast<inotify_event *>(buffer + at)->mask & IN_OPEN) != 0;
    }
    QCOMPARE(opens, 1);

    // Once the event loop has run, a read goes to the file again and sees a change.
    QCoreApplication::processEvents();
    scene.writeSettings("[Data]\r\ncolor=2\r\nmaxpoint=346\r\n");
    QCOMPARE(mod_RGN_Proc::GetIniString(QStringLiteral("Data"), QStringLiteral("maxpoint")), QStringLiteral("346"));
}

// The generated moc code is included last because it needs the full definition of the class, which
// lives in this source file and not in a header.
QTEST_MAIN(tst_settings)
#include "tst_settings.moc"
