// Where the program's start-up goes, timed from inside: the steps of main,
// with the forms that the figure's load brings up loaded one by one first, so
// that each one's share shows. Before them a throw-away window takes the cost
// that the first window of any Qt program pays. Prints one JSON line.
// With --minimal it times the minimal window's steps instead.
#include "assets/pictures.h"
#include "game/Form1.h"
#include "game/Form2.h"
#include "platform/process.h"
#include "platform/x11hints.h"
#include "rgn/Form4.h"
#include "rgn/frm_RGN_Picture.h"
#include "ui/frmMenu.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

double milliseconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

class Steps
{
public:
    // The process's CPU clock starts with the process: the first step has the loader's share.
    Steps() = default;

    void step(const char *name)
    {
        const double cpu = milliseconds(CLOCK_PROCESS_CPUTIME_ID);
        char entry[96];
        std::snprintf(entry, sizeof entry, "%s\"%s\": %.3f", m_json.empty() ? "" : ", ", name, cpu - m_cpu);
        m_json += entry;
        m_cpu = cpu;
    }
    void print() const { std::printf("{%s}\n", m_json.c_str()); }

private:
    double m_cpu = 0;
    std::string m_json;
};

} // namespace

int main(int argc, char **argv)
{
    Steps steps;
    steps.step("loading, before main");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("basindrop"));
    QApplication::setApplicationDisplayName(QStringLiteral("Basin Drop"));
    QApplication::setQuitOnLastWindowClosed(false);
    steps.step("QApplication");
    const auto finish = [&steps] {
        QTimer::singleShot(300, [&steps] {
            steps.step("events of the first 300 ms");
            steps.print();
            std::fflush(stdout);
            // The program itself never returns from its event loop either.
            _exit(0);
        });
    };
    if (argc > 1 && std::string(argv[1]) == "--minimal") {
        QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        window.setAttribute(Qt::WA_TranslucentBackground);
        window.setWindowTitle(QStringLiteral("Form1"));
        window.setGeometry(0, 736, 32, 32);
        window.show();
        steps.step("window shown");
        finish();
        return app.exec();
    }
    {
        QWidget first(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        first.setAttribute(Qt::WA_TranslucentBackground);
        first.setGeometry(2000, 0, 1, 1);
        first.show();
        QCoreApplication::processEvents();
    }
    steps.step("first window of any program");
    platform::setProgramIcon(QIcon(QPixmap::fromImage(assets::icon())));
    steps.step("window icon");
    platform::installWindowHints(app);
    frm_RGN_Picture::get();
    steps.step("picture store (14 pictures)");
    frmMenu::get();
    steps.step("menu form");
    Form2::get();
    steps.step("basin form");
    Form4::get();
    steps.step("balloon form, shown");
    Form1::get();
    steps.step("rest of the figure's load");
    Form1::get().Show();
    steps.step("figure shown");
    finish();
    return app.exec();
}
