// The icon theme's icons are the 32×32 pixel art scaled by nearest pixel:
// every pixel of every size is one pixel of the picture, none a blend.
#include "assets/pictures.h"

#include <QDir>
#include <QImage>
#include <QSet>
#include <QTest>

class tst_icons : public QObject
{
    Q_OBJECT

private slots:
    void everySizeIsThePictureScaledByNearestPixel_data();
    void everySizeIsThePictureScaledByNearestPixel();
};

void tst_icons::everySizeIsThePictureScaledByNearestPixel_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QStringLiteral("%1 px").arg(size))) << size;
}

void tst_icons::everySizeIsThePictureScaledByNearestPixel()
{
    QFETCH(int, size);
    const QImage source = assets::icon().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(source.size(), QSize(32, 32));
    const QString path = QDir(QStringLiteral(BASINDROP_ICON_DIR))
                             .filePath(QStringLiteral("%1x%1/%2.png").arg(size).arg(QStringLiteral(BASINDROP_APP_ID)));
    const QImage icon = QImage(path).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!icon.isNull(), qPrintable(path));
    QCOMPARE(icon.size(), QSize(size, size));

    QSet<QRgb> palette;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            palette.insert(source.pixel(x, y));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = icon.pixel(x, y);
            QVERIFY2(palette.contains(pixel),
                     qPrintable(QStringLiteral("(%1, %2) is #%3, no colour of the picture")
                                    .arg(x).arg(y).arg(pixel, 8, 16, QLatin1Char('0'))));
            // Where the size is a whole multiple, each source pixel is a square block.
            if (size % 32 == 0)
                QCOMPARE(pixel, source.pixel(x * 32 / size, y * 32 / size));
        }
    }
}

QTEST_GUILESS_MAIN(tst_icons)
#include "tst_icons.moc"
