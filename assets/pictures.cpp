// The pictures are compiled in as XPM arrays rather than read from files or
// resources: reading a file, Qt would load every image format plugin installed
// only to ask which of them reads XPM.
#include "pictures.h"

#include <array>

namespace {
#include "icon.xpm"
#include "picture0.xpm"
#include "picture1.xpm"
#include "picture10.xpm"
#include "picture11.xpm"
#include "picture12.xpm"
#include "picture13.xpm"
#include "picture2.xpm"
#include "picture3.xpm"
#include "picture4.xpm"
#include "picture5.xpm"
#include "picture6.xpm"
#include "picture7.xpm"
#include "picture8.xpm"
#include "picture9.xpm"

constexpr std::array<const char *const *, 14> Pictures = {picture0, picture1, picture2, picture3, picture4,
                                                          picture5, picture6, picture7, picture8, picture9,
                                                          picture10, picture11, picture12, picture13};
} // namespace

namespace assets {

QImage picture(int n)
{
    if (n < 0 || std::size_t(n) >= Pictures.size())
        return QImage();
    return QImage(Pictures[std::size_t(n)]);
}

QImage icon()
{
    return QImage(::icon);
}

} // namespace assets
