#include "frm_RGN_Picture.h"

#include "assets/pictures.h"

frm_RGN_Picture::frm_RGN_Picture()
    : FormClass(QStringLiteral("frm_RGN_Picture"))
{
}

void frm_RGN_Picture::Load()
{
    for (std::size_t n = 0; n < m_pictures.size(); ++n)
        m_pictures[n] = assets::picture(int(n)).convertToFormat(QImage::Format_RGB32);
}
