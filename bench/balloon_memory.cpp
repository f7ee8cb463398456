// Whether balloons leak: the process's memory after 10 builds and after
// 10,000 more, the unloaded windows deleted between builds as the event loop
// would. Prints JSON for bench/run.
#include "support.h"

#include "rgn/Form4.h"
#include "rgn/mod_RGN_UserFunction.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BenchScene scene;
    const long total = argc > 1 ? std::atol(argv[1]) : 10010;
    constexpr long Warm = 10;

    QElapsedTimer clock;
    clock.start();
    std::printf("{\"platform\": \"%s\", \"checkpoints\": [\n", qPrintable(QGuiApplication::platformName()));
    bool first = true;
    for (long built = 1; built <= total; ++built) {
        // Alternating texts of two widths, as challenge and score balloons alternate.
        const QString text = built % 2 ? QStringLiteral("3回目の挑戦") : QStringLiteral("%1点").arg(built % 100);
        mod_RGN_UserFunction::MakeRGNTalkWindow(Form4::get(), text, 480, 768 * 15 - 480, 0, false);
        processDeferredDeletes();
        if (built == Warm || built == total || (built > Warm && (built - Warm) % 2000 == 0)) {
            std::printf("%s  {\"builds\": %ld, \"vmrss_kib\": %zu, \"heap_bytes\": %zu, \"top_level_widgets\": %lld, "
                        "\"elapsed_ms\": %lld}",
                        first ? "" : ",\n", built, residentKiB(), heapInUseBytes(),
                        qlonglong(QApplication::topLevelWidgets().size()), qlonglong(clock.elapsed()));
            first = false;
            std::fflush(stdout);
        }
    }
    std::printf("\n]}\n");
    return 0;
}
