// The button images and the application icon, drawn rather than shipped, so that they stay
// sharp at any scale.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace kelvane {

// Each image is drawn in a 16 x 16 design grid, scaled to `size` pixels square.
QPixmap StartImage(int size);          // black right-pointing triangle
QPixmap StartDisabledImage(int size);  // grey outline triangle
QPixmap StartPressedImage(int size);   // hollow square
QPixmap StopImage(int size);           // black square
QPixmap SettingsImage(int size);       // red tick
QPixmap AboutImage(int size);          // red question mark on a yellow disc
QPixmap ExitImage(int size);           // a door
// The grey look of a picture on a disabled button.
QPixmap DisabledLook(const QPixmap& picture);

// A tuning fork over a staff line, on a rounded blue tile.
QImage AppIconImage(int size);
QIcon AppIcon();

}  // namespace kelvane
