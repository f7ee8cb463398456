#include "support.h"

#include "platform/form.h"
#include "platform/process.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>

#include <malloc.h>

namespace {

QtMessageHandler s_previousHandler = nullptr;

// The offscreen platform says on every call that it cannot set a mask or
// raise a window; written out, those lines would be most of what is measured.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

} // namespace

BenchScene::BenchScene()
    : m_fake(QGuiApplication::platformName() == QLatin1String("offscreen"))
{
    if (m_fake)
        platform::setScreen(&m_screen);
    s_previousHandler = qInstallMessageHandler(quietHandler);
    platform::setMsgBoxHandler([this](const QString &text) { lastMessage = text; });
    platform::setEndProcessHandler([](int status) { throw ProcessEnded{status}; });
}

BenchScene::~BenchScene()
{
    destroyForms();
    platform::setMsgBoxHandler({});
    platform::setEndProcessHandler({});
    if (m_fake)
        platform::setScreen(nullptr);
    qInstallMessageHandler(s_previousHandler);
}

void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void destroyForms()
{
    platform::Form::destroyAll();
    processDeferredDeletes();
}

std::size_t residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A file of /proc has no size: read it whole rather than to its end.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toULongLong();
    }
    return 0;
}

std::size_t heapInUseBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
