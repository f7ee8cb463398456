// The picture store's pictures and the program's icon, compiled into the program.
#pragma once

#include <QImage>

namespace assets {

// The picture of sprite frame n, 0 to 13; a null image for any other n.
QImage picture(int n);
QImage icon();

} // namespace assets
