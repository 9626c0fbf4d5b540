#pragma once
// The wizard's own picture of the boot-loader jumper (XP9, a wire between contacts 1 and 3),
// drawn rather than shipped so the library carries no image files.
#include <QImage>

QImage DrawJumperPicture();
