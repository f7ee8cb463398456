// What the benchmarks of the forms share: a screen of known size, the message
// boxes and the end of the process caught, and the clean-up between builds.
#pragma once

#include "platform/screen.h"

#include <QString>

#include <cstddef>

// The Xvfb screen the whole-program figures run on: 1024x768 at 96 DPI, no panel.
class BenchScreen : public platform::Screen
{
public:
    double twipsPerPixelX() const override { return 15; }
    double twipsPerPixelY() const override { return 15; }
    QRect usableArea() const override { return QRect(0, 0, 1024, 768); }
    int desktopRightPixels() const override { return 1024; }
    QRect monitorArea() const override { return QRect(0, 0, 1024, 768); }
};

// Thrown in place of ending the process.
struct ProcessEnded
{
    int status;
};

// While it lives: on the offscreen platform the bench screen stands in for
// the real one (on X the real screen is used), a message box only records its
// text, and ending the process throws ProcessEnded.
class BenchScene
{
public:
    BenchScene();
    ~BenchScene();
    BenchScene(const BenchScene &) = delete;
    BenchScene &operator=(const BenchScene &) = delete;

    QString lastMessage;

private:
    BenchScreen m_screen;
    bool m_fake;
};

// Unloaded forms are deleted once control is back in the event loop; a loop
// that builds balloons without one deletes them here.
void processDeferredDeletes();

// Destroys every form and deletes what was unloaded: a fresh start for the next load.
void destroyForms();

// The process's resident memory and the bytes the heap has handed out, from
// /proc/self/status and the allocator.
std::size_t residentKiB();
std::size_t heapInUseBytes();
