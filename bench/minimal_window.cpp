// The least a Qt program can show: one borderless 32x32 tool window, flagged
// like the figure's and named like it, so that the program's start-up, memory
// and idle figures have a yardstick built with the same Qt the same way.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setWindowTitle(QStringLiteral("Form1"));
    window.setGeometry(0, 736, 32, 32);
    window.show();
    return app.exec();
}
