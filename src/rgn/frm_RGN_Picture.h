// The hidden store of the sprite frames' pictures.
#pragma once

#include "platform/form.h"

#include <QImage>

#include <array>

class frm_RGN_Picture : public platform::FormClass<frm_RGN_Picture>
{
public:
    frm_RGN_Picture();

    // The picture of sprite frame n, 0 to 13, decoded when first asked for:
    // start-up needs only the basin's.
    const QImage &pPicture(int n) const;

private:
    mutable std::array<QImage, 14> m_pictures;
};
