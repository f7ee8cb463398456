// The least a Qt program can show: one borderless 32x32 tool window, flagged
// like the figure's and named like it, so that the program's start-up, memory
// and idle figures have a yardstick built with the same Qt the same way.
//
// Built with BENCH_FIRST_TEXT (bench_minimal_text) it also pays for a first
// Japanese text: 100 ms after the event loop starts, the balloon's texts are
// drawn once in IPAPGothic on an image, as the game prepares its first
// balloon. Beside it, the game's start-up shows what is the game's own and
// what is the price of any first text (fontconfig's configuration, Qt's font
// list, the font).
#include <QApplication>
#include <QWidget>

#ifdef BENCH_FIRST_TEXT
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTimer>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setWindowTitle(QStringLiteral("Form1"));
    window.setGeometry(0, 736, 32, 32);
    window.show();
#ifdef BENCH_FIRST_TEXT
    QTimer::singleShot(100, [] {
        QFont font;
        font.setFamilies({QStringLiteral("IPAPGothic")});
        font.setPointSizeF(8.25);
        QImage canvas(256, 16, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(0, QFontMetrics(font, &canvas).ascent(), QStringLiteral("0123456789回目の挑戦点"));
    });
#endif
    return app.exec();
}
