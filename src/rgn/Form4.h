// The speech balloon's window.
#pragma once

#include "platform/form.h"

class Form4 : public platform::FormClass<Form4>
{
public:
    Form4();

protected:
    void Load() override;
};
