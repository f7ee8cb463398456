// The time of one speech balloon, rebuilt from scratch as the game does at
// every challenge and score, beside a bare window and a bare line of text.
#include "support.h"

#include "rgn/Form4.h"
#include "rgn/mod_RGN_UserFunction.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

const QString Text = QStringLiteral("3回目の挑戦");
// The tail's tip beside the figure's top-right corner, as at the start of a challenge.
constexpr double TipX = 480;
constexpr double TipY = 768 * 15 - 480;

void buildBalloon()
{
    mod_RGN_UserFunction::MakeRGNTalkWindow(Form4::get(), Text, TipX, TipY, 0, false);
    processDeferredDeletes();
}

// Every build after the first unloads the window that holds the last balloon
// and loads a new one: the cost of a balloon the player sees.
void BM_Balloon(benchmark::State &state)
{
    buildBalloon(); // the balloon's shape table is filled on first use only
    for (auto _ : state)
        buildBalloon();
}
BENCHMARK(BM_Balloon)->Unit(benchmark::kMicrosecond);

// What any window costs: a top-level widget with the balloon's flags and size,
// shown, its events run, destroyed.
void BM_PlainWindow(benchmark::State &state)
{
    for (auto _ : state) {
        QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint
                                    | Qt::WindowStaysOnTopHint);
        window.setAttribute(Qt::WA_TranslucentBackground);
        window.setGeometry(1024, 700, 82, 18);
        window.show();
        QCoreApplication::processEvents();
        processDeferredDeletes();
    }
}
BENCHMARK(BM_PlainWindow)->Unit(benchmark::kMicrosecond);

// The balloon's text alone, drawn on an image of its size in its font.
void BM_TextOnImage(benchmark::State &state)
{
    QFont font;
    font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    font.setPointSizeF(8.25);
    QImage image(82, 18, QImage::Format_RGB32);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(8, 14, Text);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_TextOnImage)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    BenchScene scene;
    benchmark::AddCustomContext("qpa_platform", QGuiApplication::platformName().toStdString());
    benchmark::AddCustomContext("qt", qVersion());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
