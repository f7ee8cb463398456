// The basin's window.
#pragma once

#include "platform/form.h"

class Form2 : public platform::FormClass<Form2>
{
public:
    Form2();
};
