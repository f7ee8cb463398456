#include "form.h"

namespace platform {

namespace {
QList<Form *> s_loaded;
} // namespace

Form::Form(const QString &name)
    : Form(name, nullptr)
{
}

// A plain window, not a Qt::Tool one: kwin hides utility windows whenever
// another program is active, and mutter maps a new utility window below the
// focused one. The task-bar entry is left out by the window hints instead.
Form::Form(const QString &name, QWidget *widget)
    : Surface(widget ? widget
                     : new SurfaceWidget(nullptr, Qt::Window | Qt::FramelessWindowHint))
    , m_name(name)
{
    setObjectName(name);
    this->widget()->setObjectName(name);
    // A window with an alpha channel, although every pixel it draws is opaque:
    // kwin_wayland takes an XWayland window without one for opaque over its whole
    // rectangle but draws only its shape, so whatever was last on screen in the
    // rest of the box (a menu just closed, a window moved away) would stay there.
    if (!widget)
        this->widget()->setAttribute(Qt::WA_TranslucentBackground);
    setCaption(name);
}

Form::~Form()
{
    s_loaded.removeOne(this);
    // The children go before the window that holds them.
    m_controls.clear();
}

QList<Form *> Form::loadedForms()
{
    return s_loaded;
}

void Form::loadForm()
{
    s_loaded.append(this);
    Load();
}

void Form::Unload(Form *form)
{
    if (!form || form->m_unloading)
        return;
    form->m_unloading = true;
    form->QueryUnload();
    s_loaded.removeOne(form);
    form->forgetInstance();
    form->widget()->hide();
    form->deleteLater();
}

void Form::destroyAll()
{
    const QList<Form *> forms = s_loaded;
    for (Form *form : forms) {
        form->m_unloading = true;
        form->forgetInstance();
        delete form;
    }
    s_loaded.clear();
}

PictureBox &Form::addPictureBox(const QString &name)
{
    m_controls.push_back(std::make_unique<PictureBox>(name, *this));
    return *m_controls.back();
}

} // namespace platform
