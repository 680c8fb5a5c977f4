#pragma once

#include <QRect>
#include <QtGlobal>

// The windows were laid out in twips: 1440 to the inch, 15 to a logical pixel at 96 dots per
// inch. Qt's logical pixels leave HiDPI scaling to Qt.
namespace ScreenUnits {

constexpr int twipsPerPixel = 15;

// To the nearest logical pixel. Every designed size and place is a whole number of pixels;
// what moves in between (the check window's progress, the popup's slide) lands on the nearer
// pixel rather than always on the one to its left.
inline int pixelsFromTwips(double twips)
{
    return qRound(twips / double(twipsPerPixel));
}

inline QRect pixelRectFromTwips(double left, double top, double width, double height)
{
    return QRect(pixelsFromTwips(left), pixelsFromTwips(top), pixelsFromTwips(width),
                 pixelsFromTwips(height));
}

} // namespace ScreenUnits
