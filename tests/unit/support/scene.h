// The game's scene on a fake screen, with the message boxes and the end of the
// process caught, for tests that drive the forms' handlers directly.
#pragma once

#include "fakescreen.h"

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <optional>

class Form1;

// Thrown in place of ending the process.
struct ProcessEnded
{
    int status;
};

class Scene
{
public:
    // Starts with no settings file beside the test program.
    explicit Scene(double twipsPerPixel = 15, int usableBottom = 744, int width = 1024);
    ~Scene();

    // The settings file beside the test program, as bytes.
    static QString settingsPath();
    void writeSettings(const QByteArray &bytes);
    std::optional<QByteArray> settings() const;

    // Loads the figure window, which builds the scene. Its timer keeps running
    // but is slowed to a day, so that only the test's own calls tick.
    Form1 &start();

    // Runs step and returns the status the process would have ended with, or
    // nothing when it goes on.
    std::optional<int> endsProcess(const std::function<void()> &step);

    FakeScreen screen;
    QStringList messages; // the texts of the message boxes shown, in order
};
