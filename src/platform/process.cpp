#include "process.h"

#include "x11hints.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace platform {

namespace {
std::function<void(const QString &)> s_msgBox;
std::function<void(int)> s_endProcess;
} // namespace

void MsgBox(const QString &text)
{
    if (s_msgBox) {
        s_msgBox(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    // Only the close button in the title bar: no minimise or maximise, no icon on OK.
    closeButtonOnly(box);
    box.setStyleSheet(QStringLiteral("* { dialogbuttonbox-buttons-have-icons: 0; }"));
    box.exec();
}

void EndProcess(int status)
{
    if (s_endProcess)
        s_endProcess(status);
    std::fflush(nullptr);
    ::_exit(status);
}

void setMsgBoxHandler(std::function<void(const QString &)> handler)
{
    s_msgBox = std::move(handler);
}

void setEndProcessHandler(std::function<void(int)> handler)
{
    s_endProcess = std::move(handler);
}

} // namespace platform
