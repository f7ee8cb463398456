// Which language the texts are shown in, and the English texts in place:
// every caption, balloon and message the player meets, with its numbers.
#include "scene.h"

#include "game/Form1.h"
#include "platform/process.h"
#include "platform/translation.h"
#include "rgn/Form4.h"
#include "ui/frmMenu.h"
#include "ui/frm_Version.h"

#include <QDialog>
#include <QHash>
#include <QScopeGuard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Looks at single UTF-16 units, and one hit is enough. The first range runs from CJK punctuation
// through kana to the common ideographs, the second holds the full-width and half-width forms, so
// even a lone full-width digit or an ideographic full stop marks a text as untranslated.
bool hasJapanese(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x9fff) || (u >= 0xff00 && u <= 0xffef))
            return true;
    }
    return false;
}

// An empty text fails too, or a caption that was never set would pass for English. QVERIFY2
// returns from this helper only: the calling test is marked as failed but runs on to its next
// check.
void verifyEnglish(const QString &text)
{
    QVERIFY2(!text.isEmpty() && !hasJapanese(text), qPrintable(u"not an English text: \"%1\""_s.arg(text)));
}

// One challenge: started, left to fall `fallingTicks` ticks and stopped (0: never stopped).
void playChallenge(Form1 &figure, int fallingTicks)
{
    figure.Form_Click();
    // The start is waited out first, so that fallingTicks counts from the first tick after Fall0,
    // however long that state lasts.
    while (figure.variables().GameState == GameState::Fall0)
        figure.Timer1_Timer();
    for (int i = 0; i < fallingTicks; ++i)
        figure.Timer1_Timer();
    // The same click handler starts and stops a challenge, so with 0 ticks this second click has
    // to be left out.
    if (fallingTicks > 0)
        figure.Form_Click();
    // Ticking on until Wait leaves the game ready for the next call, whose first click must start
    // a new challenge.
    while (figure.variables().GameState != GameState::Wait)
        figure.Timer1_Timer();
}

} // namespace

class tst_Language : public QObject
{
    Q_OBJECT

private slots:
    void messagesLocaleFollowsPosix_data();
    void messagesLocaleFollowsPosix();
    void japaneseOrEnglish_data();
    void japaneseOrEnglish();
    void cleanup();
    void britishOrAmericanSpelling_data();
    void britishOrAmericanSpelling();
    void englishTextsEverywhere();
    void englishScoresCarryTheirNumbers();
};

void tst_Language::messagesLocaleFollowsPosix_data()
{
    // A null text leaves the variable unset; an empty one sets it to nothing.
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");

    // A default-constructed QString is null, while QString(u""_s) in the rows below is empty but
    // not null. The test relies on that difference to unset a variable or to set it to nothing.
    const QString unset;
    QTest::newRow("LC_ALL before LC_MESSAGES and LANG")
        << u"C"_s << u"en_US.UTF-8"_s << u"de_DE.UTF-8"_s << u"C"_s;
    QTest::newRow("LC_ALL before LC_MESSAGES")
        << u"en_US.UTF-8"_s << u"ja_JP.UTF-8"_s << unset << u"en_US.UTF-8"_s;
    QTest::newRow("LC_MESSAGES before LANG") << unset << u"en_US.UTF-8"_s << u"ja_JP.UTF-8"_s << u"en_US.UTF-8"_s;
    QTest::newRow("LANG alone") << unset << unset << u"de_DE.UTF-8"_s << u"de_DE.UTF-8"_s;
    QTest::newRow("an empty LC_ALL counts as unset")
        << QString(u""_s) << u"en_US.UTF-8"_s << u"ja_JP.UTF-8"_s << u"en_US.UTF-8"_s;
    QTest::newRow("an empty LC_MESSAGES counts as unset") << unset << QString(u""_s) << u"C"_s << u"C"_s;
    // QCOMPARE treats a null and an empty QString as equal, so this row accepts either as the
    // answer for no locale.
    QTest::newRow("none set") << unset << unset << unset << QString();
}

void tst_Language::messagesLocaleFollowsPosix()
{
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QString, expected);

    // Each variable as the row wants it, and as it was once the row is done.
    QHash<QByteArray, std::optional<QByteArray>> saved;
    // The guard stands before the first change to the environment and runs on every way out,
    // including the early return of a failed QCOMPARE. Without it one row's locale would leak into
    // the following tests.
    const auto restore = qScopeGuard([&] {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            it.value() ? qputenv(it.key().constData(), *it.value()) : qunsetenv(it.key().constData());
    });
    const std::pair<const char *, QString> variables[]{{"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang}};
    for (const auto &[name, value] : variables) {
        // The optional keeps a variable that was set to nothing apart from one that was not set,
        // so each goes back to exactly what it was.
        saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }

    QCOMPARE(platform::messagesLocale(), expected);
}

void tst_Language::japaneseOrEnglish_data()
{
    QTest::addColumn<QString>("locale");        // LC_ALL, LC_MESSAGES or LANG, the first one set
    QTest::addColumn<QStringList>("languages"); // QLocale::system().uiLanguages() as Qt gives them
    QTest::addColumn<bool>("japanese");

    // What the language list looks like in a C or POSIX locale: just "C", which names no language.
    // Those rows expect Japanese.
    const QStringList c{u"C"_s};
    const QStringList english{u"en-US"_s, u"en-Latn-US"_s, u"en"_s};
    const QStringList japanese{u"ja-JP"_s, u"ja-Jpan-JP"_s, u"ja"_s};
    QTest::newRow("C locale") << u"C"_s << c << true;
    QTest::newRow("C.UTF-8 locale") << u"C.UTF-8"_s << c << true;
    QTest::newRow("POSIX locale") << u"POSIX"_s << c << true;
    // The null locale is what a process with none of the three variables set would pass.
    QTest::newRow("no locale set at all") << QString() << c << true;
    // The list starts with English, yet Japanese is expected: in a C locale the list has no say.
    QTest::newRow("C locale ignores LANGUAGE=en, as gettext does") << u"C.UTF-8"_s
                                                                    << QStringList{u"en"_s, u"en-Latn-US"_s} << true;
    QTest::newRow("Japanese locale") << u"ja_JP.UTF-8"_s << japanese << true;
    QTest::newRow("English locale") << u"en_US.UTF-8"_s << english << false;
    QTest::newRow("British English") << u"en_GB.UTF-8"_s << QStringList{u"en-GB"_s, u"en"_s} << false;
    QTest::newRow("German locale gets English") << u"de_DE.UTF-8"_s << QStringList{u"de-DE"_s, u"de"_s} << false;
    // Outside the C locale the first language of the list decides, not the locale: ja_JP with
    // French first gives English, and the next row, en_US with Japanese first, gives Japanese.
    QTest::newRow("LANGUAGE puts French before Japanese")
        << u"ja_JP.UTF-8"_s << QStringList{u"fr"_s, u"fr-FR"_s, u"ja"_s, u"ja-JP"_s} << false;
    QTest::newRow("LANGUAGE puts Japanese first in an English locale")
        << u"en_US.UTF-8"_s << QStringList{u"ja"_s, u"ja-JP"_s, u"en"_s} << true;
    // Guards against a bare prefix test, since "jam" begins with "ja".
    QTest::newRow("Jamaican Creole is not Japanese") << u"jam_JM.UTF-8"_s << QStringList{u"jam-JM"_s} << false;
    QTest::newRow("locale with a modifier") << u"ja_JP@cjknarrow"_s << japanese << true;
}

void tst_Language::japaneseOrEnglish()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, languages);
    QFETCH(bool, japanese);
    QCOMPARE(platform::usesJapaneseTexts(locale, languages), japanese);
}

// Qt Test calls this by its name after every test function and every data row, failed ones
// included, so the English texts one of them installed do not stay for the next.
void tst_Language::cleanup()
{
    platform::installJapaneseTexts();
}

void tst_Language::britishOrAmericanSpelling_data()
{
    QTest::addColumn<QStringList>("languages"); // QLocale::system().uiLanguages() as Qt gives them
    QTest::addColumn<bool>("british");
    QTest::addColumn<QString>("colourMenu");
    QTest::addColumn<QString>("grey");

    const QString american = u"Figure color"_s;
    const QString british = u"Figure colour"_s;
    QTest::newRow("American English") << QStringList{u"en-US"_s, u"en-Latn-US"_s, u"en"_s} << false << american
                                      << u"Gray"_s;
    QTest::newRow("British English") << QStringList{u"en-GB"_s, u"en-Latn-GB"_s, u"en"_s} << true << british
                                     << u"Grey"_s;
    // The underscore and the codeset suffix must be understood as well as the hyphenated form.
    QTest::newRow("British English as a locale name") << QStringList{u"en_GB.UTF-8"_s} << true << british
                                                      << u"Grey"_s;
    QTest::newRow("Australian English is spelt the American way here")
        << QStringList{u"en-AU"_s, u"en"_s} << false << american << u"Gray"_s;
    // Only the first language counts: en-GB in second place does not bring British spelling.
    QTest::newRow("German first, British English second") << QStringList{u"de-DE"_s, u"en-GB"_s} << false
                                                           << american << u"Gray"_s;
    QTest::newRow("English without a region") << QStringList{u"en"_s} << false << american << u"Gray"_s;
}

void tst_Language::britishOrAmericanSpelling()
{
    QFETCH(QStringList, languages);
    QFETCH(bool, british);
    QFETCH(QString, colourMenu);
    QFETCH(QString, grey);

    QCOMPARE(platform::usesBritishSpelling(languages), british);
    // British first, then American: the British texts go when they are not asked for.
    QVERIFY(platform::installEnglishTexts(true));
    // In an American row this goes from true to false, and a British text left behind would show
    // "Figure colour" below. In a British row it installs the same texts twice, which must succeed
    // too.
    QVERIFY(platform::installEnglishTexts(british));
    Scene scene;
    scene.start();
    frmMenu &menu = frmMenu::get();
    QCOMPARE(menu.mhcolor()->title(), colourMenu);
    QCOMPARE(menu.mc(1)->text(), grey);
    // The texts that are spelt alike come from the English translation in both.
    QCOMPARE(menu.mend()->text(), u"Quit"_s);
}

void tst_Language::englishTextsEverywhere()
{
    QVERIFY(platform::installEnglishTexts());

    Scene scene;
    // The stored best score has to be written before the scene starts; the menu's score entry is
    // checked for this 350 below.
    scene.writeSettings("[Data]\r\nmaxpoint=350\r\n");
    Form1 &figure = scene.start();

    frmMenu &menu = frmMenu::get();
    verifyEnglish(menu.mhcolor()->title());
    for (int i = 0; i < menu.mcCount(); ++i)
        verifyEnglish(menu.mc(i)->text());
    verifyEnglish(menu.mp()->text());
    QVERIFY2(menu.mp()->text().contains(u"350"_s), qPrintable(menu.mp()->text()));
    verifyEnglish(menu.mver()->text());
    verifyEnglish(menu.mend()->text());

    frm_Version &about = frm_Version::get();
    verifyEnglish(about.dialog()->windowTitle());
    verifyEnglish(about.Command1()->text());
    verifyEnglish(about.Label1()->text());
    verifyEnglish(about.Label2()->text());
    platform::Form::Unload(&about);

    // The announcement, and a balloon sized for it.
    figure.Form_Click();
    // Looks up the same source text through the form's own tr, giving the wording to measure the
    // balloon against.
    const QString announcement = figure.tr("%1回目の挑戦").arg(1);
    verifyEnglish(announcement);
    QVERIFY(announcement.contains(u'1'));
    const Form4 *balloon = Form4::loaded();
    QVERIFY(balloon && balloon->isVisible());
    // The width is the text's width plus a fixed 225, so a balloon sized for another wording would
    // not match. The cast gives QCOMPARE two operands of one type.
    QCOMPARE(double(balloon->width()), balloon->TextWidth(announcement) + 225);
    // No second click comes, so the figure falls until the challenge is lost. The optional from
    // endsProcess is true for any exit code, 0 included, and that ends the loop.
    while (figure.variables().GameState != GameState::Wait) // the challenge is lost: the game ends
        if (scene.endsProcess([&] { figure.Timer1_Timer(); }))
            break;
    QCOMPARE(scene.messages.size(), 1);
    verifyEnglish(scene.messages.value(0));
}

void tst_Language::englishScoresCarryTheirNumbers()
{
    QVERIFY(platform::installEnglishTexts());

    Scene scene;
    Form1 &figure = scene.start();
    // Stopped on the last tick before the head: 100 points a challenge.
    for (int round = 1; round < 5; ++round)
        playChallenge(figure, 69);
    QCOMPARE(figure.variables().TotalScore, 400);
    // The count 100 selects the plural form and replaces %n, as for the score of a single
    // challenge, not the total of 400.
    const QString points = figure.tr("%n点", nullptr, 100);
    verifyEnglish(points);
    QVERIFY(points.contains(u"100"_s));
    const Form4 *balloon = Form4::loaded();
    QVERIFY(balloon && balloon->isVisible());
    QCOMPARE(double(balloon->width()), balloon->TextWidth(points) + 225);

    // The fifth challenge ends the game: the optional must hold exit code 0, as an empty one would
    // mean the process went on. The closing message then carries 400 + 100 = 500.
    QCOMPARE(scene.endsProcess([&] { playChallenge(figure, 69); }), std::optional<int>(0));
    QCOMPARE(scene.messages.size(), 1);
    verifyEnglish(scene.messages.value(0));
    QVERIFY2(scene.messages.value(0).contains(u"500"_s), qPrintable(scene.messages.value(0)));
}

// The menu, dialog and balloon need a GUI application object, which this macro creates before the
// tests run.
QTEST_MAIN(tst_Language)
#include "tst_language.moc"
