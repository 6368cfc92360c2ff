#pragma once
// Where the window opens: centred on the screen's available area (the screen less
// its panels and docks), and never with its title bar off that area, whatever the
// scale. A window larger than the area starts at the area's top-left corner, so its
// title bar and close box stay reachable.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace mvgrab::app {

// The top-left corner, frame included, for a window of `frameSize` on `available`.
QPoint placeInside(QSize frameSize, const QRect& available);

}  // namespace mvgrab::app
