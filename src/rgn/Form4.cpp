#include "Form4.h"

#include "rgn/mod_RGN_Proc.h"
#include "rgn/mod_RGN_UserFunction.h"

Form4::Form4()
    : FormClass(QStringLiteral("Form4"))
{
    // The window manager must not place the balloon: it would pull the parked
    // window back onto the screen's edge, where it would show as a white box.
    placeExactly();
    // A new balloon window stands out of sight: its Load shows it before a
    // balloon gives it a place, size and outline.
    setLeft(mod_RGN_Proc::GetOutOfSightLeft());
    setWidth(4680);
    setHeight(3195);
}

void Form4::Load()
{
    // Whenever the balloon window is created it joins the topmost windows and shows.
    mod_RGN_UserFunction::SetTopMost(*this, false);
}
