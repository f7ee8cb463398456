// What the About box draws, in each language: the notice's letters clear of
// the rule above them and of the box's bottom edge, whole within the box; and
// "Vantolly" in a serif that has its letters, with the Mincho font and without
// it (the second run hides it from fontconfig: BASINDROP_TEST_WITHOUT_MINCHO).
#include "scene.h"

#include "platform/translation.h"
#include "ui/frm_Version.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

constexpr int BoxHeight = 75;
constexpr int BelowRule = 61; // the rule covers rows 58 to 60

// The rows between `from` and the box's bottom where the image differs from
// the box's background within the columns of `columns`.
QList<int> inkRows(const QImage &image, const QRect &columns, int from, QColor background)
{
    QList<int> rows;
    for (int y = from; y < image.height(); ++y) {
        for (int x = std::max(0, columns.left()); x <= std::min(image.width() - 1, columns.right()); ++x) {
            if (image.pixelColor(x, y) != background) {
                rows.append(y);
                break;
            }
        }
    }
    return rows;
}

bool withoutMincho()
{
    return qEnvironmentVariableIntValue("BASINDROP_TEST_WITHOUT_MINCHO") == 1;
}

} // namespace

class tst_About : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void noticeStandsClearOfRuleAndEdge_data();
    void noticeStandsClearOfRuleAndEdge();
    void vantollyInASerifThatHasItsLetters();
    void boxIsCentredOnTheWholeMonitor_data();
    void boxIsCentredOnTheWholeMonitor();
};

void tst_About::cleanup()
{
    platform::installJapaneseTexts();
}

void tst_About::noticeStandsClearOfRuleAndEdge_data()
{
    QTest::addColumn<QString>("language"); // "ja", "en" or "en_GB"
    QTest::newRow("Japanese") << u"ja"_s;
    QTest::newRow("American English") << u"en"_s;
    QTest::newRow("British English") << u"en_GB"_s;
}

void tst_About::noticeStandsClearOfRuleAndEdge()
{
    QFETCH(QString, language);
    if (language != u"ja"_s)
        QVERIFY(platform::installEnglishTexts(language == u"en_GB"_s));

    Scene scene;
    frm_Version &form = frm_Version::get();
    QDialog *box = form.dialog();
    QCOMPARE(box->height(), BoxHeight);
    QLabel *notice = form.Label1();
    QCOMPARE(notice->text().isEmpty(), false);
    if (language == u"ja"_s)
        QCOMPARE(notice->text(), u"たらいが落ちる前に止めよう"_s);
    else
        QVERIFY2(notice->text().front().isLetter() && notice->text().front().unicode() < 0x80,
                 qPrintable(notice->text()));

    const QImage drawn = box->grab().toImage();
    const QColor background = box->palette().color(QPalette::Window);
    // Columns 241 and beyond are the OK button's and the rule's alone.
    const QRect columns(notice->x(), 0, std::min(notice->width(), 240 - notice->x()), BoxHeight);
    const QList<int> rows = inkRows(drawn, columns, BelowRule, background);
    const QString where = u"notice at %1,%2 %3x%4, letters on rows %5 to %6"_s.arg(notice->x())
                              .arg(notice->y()).arg(notice->width()).arg(notice->height())
                              .arg(rows.value(0, -1)).arg(rows.value(rows.size() - 1, -1));
    QVERIFY2(rows.size() >= 8, qPrintable(where));
    // A blank row under the rule, and at least one above the bottom edge: no
    // descender touches it.
    QVERIFY2(rows.first() > BelowRule, qPrintable(where));
    QVERIFY2(rows.last() < BoxHeight - 1, qPrintable(where));
    // The letters are one block: nothing of them is cut off by or hidden in the rule.
    const QFontMetrics metrics = notice->fontMetrics();
    QCOMPARE(rows.last() - rows.first() + 1, metrics.tightBoundingRect(notice->text()).height());
    QVERIFY2(metrics.horizontalAdvance(notice->text()) <= notice->width(), qPrintable(where));
    platform::Form::Unload(&form);
}

void tst_About::vantollyInASerifThatHasItsLetters()
{
    Scene scene;
    frm_Version &form = frm_Version::get();
    const QFont font = form.Label3()->font();
    const QString family = QFontInfo(font).family();
    const bool mincho = QFontDatabase::hasFamily(u"IPAPMincho"_s);
    if (withoutMincho())
        QVERIFY2(!mincho, "fontconfig still offers IPAPMincho: the run without it shows nothing");
    QCOMPARE(family, mincho ? u"IPAPMincho"_s : u"Liberation Serif"_s);
    QFont resolved(family);
    for (const QChar c : form.Label3()->text())
        QVERIFY2(QFontMetrics(resolved).inFont(c), qPrintable(u"%1 has no %2"_s.arg(family, c)));
    platform::Form::Unload(&form);
}

void tst_About::boxIsCentredOnTheWholeMonitor_data()
{
    QTest::addColumn<QRect>("monitor"); // the primary one, in pixels of the desktop
    QTest::addColumn<QRect>("usable");  // what its panels leave of it

    QTest::newRow("a bottom panel") << QRect(0, 0, 1024, 768) << QRect(0, 0, 1024, 744);
    QTest::newRow("panels on the left and the top") << QRect(0, 0, 1024, 768) << QRect(60, 30, 964, 738);
    QTest::newRow("no panel") << QRect(0, 0, 1024, 768) << QRect(0, 0, 1024, 768);
    QTest::newRow("the primary monitor right of another, a bottom panel")
        << QRect(1024, 0, 1280, 1024) << QRect(1024, 0, 1280, 994);
}

// The box stands in the middle of the primary monitor, whatever its panels take.
void tst_About::boxIsCentredOnTheWholeMonitor()
{
    QFETCH(QRect, monitor);
    QFETCH(QRect, usable);

    Scene scene;
    scene.screen.monitor = monitor;
    scene.screen.usable = usable;
    scene.screen.desktopRight = monitor.x() + monitor.width();
    frm_Version &form = frm_Version::get();
    QRect frame;
    // Where it stands once shown, then OK.
    QTimer::singleShot(0, &form, [&] {
        frame = form.dialog()->frameGeometry();
        form.Command1_Click();
    });
    form.showModal();
    QVERIFY(frame.isValid());
    const QString where = u"box at %1,%2 %3x%4"_s.arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
    // QRect's centre rounds down, on either side.
    QVERIFY2(std::abs(frame.center().x() - monitor.center().x()) <= 1, qPrintable(where));
    QVERIFY2(std::abs(frame.center().y() - monitor.center().y()) <= 1, qPrintable(where));
}

QTEST_MAIN(tst_About)
#include "tst_about.moc"
