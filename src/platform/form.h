// Forms: top-level windows with a name, loaded on first use and unloaded for good.
#pragma once

#include "surface.h"

#include <QList>
#include <QObject>

#include <memory>
#include <vector>

namespace platform {

class Form : public QObject, public Surface
{
public:
    ~Form() override;

    QString name() const { return m_name; }

    // The loaded forms, in the order they were loaded.
    static QList<Form *> loadedForms();

    // Runs the form's close request, takes it out of the loaded forms and
    // destroys it once control is back in the event loop. Unloading a form
    // whose unloading is under way does nothing.
    static void Unload(Form *form);
    bool isUnloading() const { return m_unloading; }

    // What ending the process does to the forms: every one is gone at once and
    // no close handling runs. For a process that goes on afterwards, as a test does.
    static void destroyAll();

    // The loaded instance of this form's class, created afresh when there is
    // none: the way back to "the same window" after it has been unloaded.
    virtual Form &classInstance() = 0;

    // Shown while a scene is being built (from the start of the outermost
    // Load until the form that Load belongs to is shown, or control is back in
    // the event loop), a window is mapped only then, with the place it has by
    // then: that form first, then the others in the order they were loaded.
    // So no window appears where it stood before its place was set.
    void setVisible(bool visible) override;

    // Whether the windows that stand exactly where the program puts them
    // (placeExactly) show: while the form leading the scene is away from the
    // player's screen they are withheld, each keeping its Visible, and back
    // with it they show again as they were. The leader calls this itself.
    static void setSceneInSight(bool inSight);

    // What the leader's window being taken away from the player's screen, or
    // brought back, does: the scene withheld or shown again, then SceneSight.
    void sceneSightChanged(bool inSight);

    // Adds a child picture box, the form's own from then on.
    PictureBox &addPictureBox(const QString &name);
    const std::vector<std::unique_ptr<PictureBox>> &controls() const { return m_controls; }

protected:
    // A borderless window with no task-bar entry.
    explicit Form(const QString &name);
    // A form shown through a widget of its own kind (a dialog, say).
    Form(const QString &name, QWidget *widget);

    // The window stands exactly where the program puts it, off the screen too,
    // whatever the window manager: none places, constrains, frames or lists
    // it. On X it is an override-redirect window, which the window manager
    // does not stack either: it comes up above the others whenever it is shown.
    void placeExactly();
    // The same wherever the window manager would not keep the window as the
    // program puts it: one known to tile or frame every window (see
    // windowManagerTilesWindows) from the start, and any other as soon as it
    // is seen to resize, frame, title or move the window when it shows it.
    // The window is then taken back (hidden, and shown again unmanaged where
    // it was put) for the rest of the run. Until then, and under a window
    // manager that keeps it, the window manager manages it, which keeps it on
    // its desktop and stacks it among the others.
    void placeExactlyWhereNotKept();

    bool placedExactly() const;

    // The scene follows this form's window: while the window manager keeps it
    // off the player's screen (another virtual desktop, minimised, the desktop
    // shown), no window that stands exactly where the program puts it shows,
    // and SceneSight runs with false; with true once it is back.
    void leadTheScene();
    virtual void SceneSight(bool) {}

    virtual void Load() {}
    // The close request; closing is never refused in this program.
    virtual void QueryUnload() {}

    void closeRequest() override { Unload(this); }

    virtual void forgetInstance() = 0;

private:
    template<class T>
    friend class FormClass;
    // Joins the loaded forms and runs Load.
    void loadForm();
    // Takes the window from the window manager that did not keep it as put.
    void takeFromWindowManager();

    QString m_name;
    bool m_unloading = false;
    QObject *m_presence = nullptr;
    QObject *m_placementWatch = nullptr;
    std::vector<std::unique_ptr<PictureBox>> m_controls;
};

// The accessor of a form class T: T::get() is the loaded instance, created
// from its design, and loaded, when there is none.
template<class T>
class FormClass : public Form
{
public:
    static T &get()
    {
        if (!s_instance) {
            s_instance = new T;
            s_instance->loadForm();
        }
        return *s_instance;
    }
    static T *loaded() { return s_instance; }
    Form &classInstance() override { return get(); }

protected:
    using Form::Form;
    void forgetInstance() override
    {
        if (s_instance == this)
            s_instance = nullptr;
    }

private:
    static inline T *s_instance = nullptr;
};

} // namespace platform
