#include "scene.h"

#include "game/Form1.h"
#include "platform/form.h"
#include "platform/process.h"
#include "rgn/mod_RGN_Proc.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>

Scene::Scene(double twipsPerPixel, int usableBottom, int width)
    : screen(twipsPerPixel, usableBottom, width)
{
    QFile::remove(settingsPath());
    platform::setMsgBoxHandler([this](const QString &text) { messages.append(text); });
    platform::setEndProcessHandler([](int status) { throw ProcessEnded{status}; });
}

Scene::~Scene()
{
    platform::Form::destroyAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::setMsgBoxHandler({});
    platform::setEndProcessHandler({});
    QFile::remove(settingsPath());
}

QString Scene::settingsPath()
{
    return mod_RGN_Proc::SettingsPath();
}

void Scene::writeSettings(const QByteArray &bytes)
{
    QFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(settingsPath()));
}

std::optional<QByteArray> Scene::settings() const
{
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

Form1 &Scene::start()
{
    Form1 &figure = Form1::get();
    figure.timer().setInterval(24 * 60 * 60 * 1000);
    return figure;
}

std::optional<int> Scene::endsProcess(const std::function<void()> &step)
{
    try {
        step();
    } catch (const ProcessEnded &ended) {
        return ended.status;
    }
    return std::nullopt;
}
