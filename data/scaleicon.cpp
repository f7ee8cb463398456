// Build-time tool: the 32×32 pixel-art icon as PNG files for the icon theme,
// scaled to each size by taking the nearest source pixel, so no edge blurs.
//   scaleicon ICON.xpm OUTDIR NAME SIZE...  ->  OUTDIR/SIZExSIZE/NAME.png
#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: scaleicon ICON OUTDIR NAME SIZE...\n");
        return 2;
    }
    const QImage icon(QString::fromLocal8Bit(argv[1]));
    if (icon.isNull()) {
        std::fprintf(stderr, "scaleicon: cannot read %s\n", argv[1]);
        return 1;
    }
    const QImage source = icon.convertToFormat(QImage::Format_ARGB32);
    const QDir out(QString::fromLocal8Bit(argv[2]));
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "scaleicon: bad size %s\n", argv[i]);
            return 2;
        }
        // Qt::FastTransformation is nearest-pixel sampling: every output pixel is one source pixel.
        const QImage scaled = source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QString folder = QStringLiteral("%1x%1").arg(size);
        const QString path = out.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (!out.mkpath(folder) || !scaled.save(path, "PNG")) {
            std::fprintf(stderr, "scaleicon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
