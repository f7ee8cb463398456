/*
 * Decodes a sprite picture when first asked for, converts it to RGB32 and hands out the kept copy.
 */
#include "frm_RGN_Picture.h"

#include "assets/pictures.h"

frm_RGN_Picture::frm_RGN_Picture()
    : FormClass(QStringLiteral("frm_RGN_Picture"))
{
}

const QImage &frm_RGN_Picture::pPicture(int n) const
{
    QImage &picture = m_pictures.at(std::size_t(n));
    if (picture.isNull())
        picture = assets::picture(n).convertToFormat(QImage::Format_RGB32);
    return picture;
}
