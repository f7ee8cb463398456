// A window of no particular shape for the shaping and drawing tests.
#pragma once

#include "platform/form.h"

#include <QRect>
#include <qrgb.h>

// Bigger than any frame, with its own size.
class Bare : public platform::FormClass<Bare>
{
public:
    Bare()
        : FormClass(QStringLiteral("Bare"))
    {
        setWidth(1200);
        setHeight(600);
    }
};

// A colour that none of the pictures uses.
inline constexpr QRgb Back = qRgb(0, 128, 255);

// A rectangle by its edges, right and bottom exclusive.
inline QRect ltrb(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}
