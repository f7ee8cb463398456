// How regular the game's 50 ms ticks are on a real X display: the figure
// window loaded as the program loads it, one click, and every tick timed until
// the failed challenge would end the process. Prints JSON for bench/run.
#include "game/Form1.h"
#include "platform/process.h"
#include "platform/x11hints.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

struct Tick
{
    qint64 firedNs;  // when the timer's event was delivered
    qint64 doneNs;   // when the tick's work was done
    GameState state; // the state the tick ran in
};

// Sees the timer's events before the timer turns them into ticks.
class TickRecorder : public QObject
{
public:
    explicit TickRecorder(QTimer &timer)
    {
        clock.start();
        timer.installEventFilter(this);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            if (!ticks.empty())
                ticks.back().doneNs = clock.nsecsElapsed();
        });
    }

    QElapsedTimer clock;
    std::vector<Tick> ticks;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ticks.push_back({clock.nsecsElapsed(), -1, Form1::get().variables().GameState});
        return false;
    }
};

const char *stateName(GameState state)
{
    switch (state) {
    case GameState::Wait: return "wait";
    case GameState::Fall0: return "fall0";
    case GameState::Fall: return "fall";
    case GameState::Stop: return "stop";
    case GameState::Hit: return "hit";
    case GameState::Clear: return "clear";
    }
    return "?";
}

void report(const TickRecorder &recorder, const QString &message)
{
    std::printf("{\"platform\": \"%s\", \"nominal_ms\": %d, \"message\": \"%s\", \"ticks\": [\n",
                qPrintable(QGuiApplication::platformName()), Form1::get().timer().interval(),
                message.toUtf8().constData());
    for (std::size_t i = 0; i < recorder.ticks.size(); ++i) {
        const Tick &t = recorder.ticks[i];
        std::printf("  {\"fired_ms\": %.4f, \"work_us\": %.2f, \"state\": \"%s\"}%s\n", t.firedNs / 1e6,
                    t.doneNs < 0 ? -1.0 : (t.doneNs - t.firedNs) / 1e3, stateName(t.state),
                    i + 1 < recorder.ticks.size() ? "," : "");
    }
    std::printf("]}\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("basindrop"));
    QApplication::setApplicationDisplayName(QStringLiteral("Basin Drop"));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::installWindowHints(app);

    Form1 &figure = Form1::get();
    TickRecorder recorder(figure.timer());
    QString message;
    platform::setMsgBoxHandler([&message](const QString &text) { message = text; });
    // The failed challenge ends the process: the figures go out first.
    platform::setEndProcessHandler([&](int) { report(recorder, message); });
    figure.Show();

    // The click comes once the window is on the screen and the start-up's events have run.
    QTimer::singleShot(300, [&figure] { figure.Form_Click(); });
    QTimer::singleShot(60 * 1000, [] {
        std::fprintf(stderr, "bench_tick_interval: the challenge did not end within a minute\n");
        QCoreApplication::exit(1);
    });
    return app.exec();
}
