// The CPU cost of one tick of the game in each state, the figure window loaded
// as at start-up, beside an empty call and a small region operation.
//
// A state lasts a few dozen ticks and getting back to it costs balloons and
// sometimes a whole new start-up, so each iteration brings the game to the
// state untimed and then times all the ticks the state lasts, by hand.
#include "support.h"

#include "game/Form1.h"
#include "game/Form2.h"
#include "rgn/mod_RGN_Proc.h"

#include <QApplication>
#include <QRegion>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int OneDay = 24 * 60 * 60 * 1000;

class Game
{
public:
    Form1 &figure() { return Form1::get(); }
    GameState state() { return figure().variables().GameState; }

    // A new start-up, as after the process has ended.
    void restart()
    {
        destroyForms();
        figure().timer().setInterval(OneDay); // only the benchmark's own calls tick
    }

    void tick()
    {
        try {
            figure().Timer1_Timer();
        } catch (const ProcessEnded &) {
            restart();
        }
        processDeferredDeletes();
    }

    // Drives the game, untimed, until state begins: clicks where a click leads
    // there, ticks otherwise. The fifth challenge is never started, so that no
    // score ends the game.
    void reach(GameState target)
    {
        while (state() != target) {
            switch (state()) {
            case GameState::Wait:
                if (figure().variables().Round == 4)
                    restart();
                figure().Form_Click();
                processDeferredDeletes();
                break;
            case GameState::Fall:
                if (target == GameState::Hit)
                    tick();
                else
                    figure().Form_Click(); // stopped at once: the longest stop
                break;
            default:
                tick();
                break;
            }
        }
    }

    // Whether the next tick of the hit drops the basin out of the screen,
    // which ends the game: that tick is the end of the process, not a tick.
    bool nextHitTickEnds()
    {
        const Form2 &basin = Form2::get();
        const double speed = figure().variables().Speed + 30;
        return float(double(basin.top()) + speed) > mod_RGN_Proc::GetWorkAreaHeight();
    }
};

Game &game()
{
    static Game g;
    return g;
}

using Clock = std::chrono::steady_clock;

// Times the ticks of state, from its first to the one that leaves it.
void timeState(benchmark::State &state, GameState which)
{
    Game &g = game();
    double ticks = 0;
    for (auto _ : state) {
        g.reach(which);
        int n = 0;
        const auto start = Clock::now();
        while (g.state() == which && !(which == GameState::Hit && g.nextHitTickEnds())) {
            g.figure().Timer1_Timer();
            ++n;
        }
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ticks += n;
        if (g.state() == which)
            g.tick(); // the hit's last tick, which ends the game
        processDeferredDeletes();
    }
    state.counters["ticks"] = benchmark::Counter(ticks, benchmark::Counter::kAvgIterations);
}

void BM_Tick_Fall0(benchmark::State &state)
{
    timeState(state, GameState::Fall0);
}
void BM_Tick_Fall(benchmark::State &state)
{
    timeState(state, GameState::Fall);
}
void BM_Tick_Stop(benchmark::State &state)
{
    timeState(state, GameState::Stop);
}
void BM_Tick_Hit(benchmark::State &state)
{
    timeState(state, GameState::Hit);
}
// One tick: the score's balloon.
void BM_Tick_Clear(benchmark::State &state)
{
    timeState(state, GameState::Clear);
}

BENCHMARK(BM_Tick_Fall0)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_Fall)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_Stop)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_Hit)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick_Clear)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

[[gnu::noinline]] int emptyCall(int x)
{
    benchmark::ClobberMemory();
    return x;
}

// The floor: a call that does nothing.
void BM_EmptyCall(benchmark::State &state)
{
    int x = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(x = emptyCall(x));
}
BENCHMARK(BM_EmptyCall)->Unit(benchmark::kMicrosecond);

// A small piece of Qt work: moving the figure's outline by a pixel.
void BM_RegionTranslate(benchmark::State &state)
{
    QRegion outline = mod_RGN_Proc::CreateFrameRegion(0, 0, 0);
    int step = 1;
    for (auto _ : state) {
        outline.translate(step, 0);
        step = -step;
        benchmark::DoNotOptimize(outline.begin());
    }
}
BENCHMARK(BM_RegionTranslate)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QApplication app(argc, argv);
    BenchScene scene;
    game().restart();
    benchmark::AddCustomContext("qpa_platform", QGuiApplication::platformName().toStdString());
    benchmark::AddCustomContext("qt", qVersion());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
