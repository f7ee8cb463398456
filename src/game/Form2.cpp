#include "Form2.h"

Form2::Form2()
    : FormClass(QStringLiteral("Form2"))
{
    setWidth(480);
    setHeight(90);
}
