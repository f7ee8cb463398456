// The About box.
#pragma once

#include "platform/form.h"

#include <QCoreApplication>

class QDialog;
class QLabel;
class QPushButton;

class frm_Version : public platform::FormClass<frm_Version>
{
    Q_DECLARE_TR_FUNCTIONS(frm_Version)

public:
    frm_Version();

    // Shows the box centred on the screen, modal for the whole program; returns once it is closed.
    void showModal();
    // OK: the box is unloaded.
    void Command1_Click();

    QDialog *dialog() const;
    QPushButton *Command1() const { return m_command1; }
    QLabel *Label1() const { return m_label1; }
    QLabel *Label2() const { return m_label2; }
    QLabel *Label3() const { return m_label3; }
    QLabel *Image1() const { return m_image1; }

protected:
    void Load() override;

private:
    QPushButton *m_command1;
    QLabel *m_image1;
    QLabel *m_label1;
    QLabel *m_label2;
    QLabel *m_label3;
};
