#include "app/window_placement.h"

#include <algorithm>

namespace mvgrab::app {
namespace {

// Centred on one axis, then pulled back so that the far edge stays inside, and
// the near edge wins where the window is larger than the area.
int placeOnAxis(int length, int areaStart, int areaLength) {
  const int centred = areaStart + (areaLength - length) / 2;
  const int lastFitting = areaStart + areaLength - length;
  return std::max(areaStart, std::min(centred, lastFitting));
}

}  // namespace

QPoint placeInside(QSize frameSize, const QRect& available) {
  return {placeOnAxis(frameSize.width(), available.x(), available.width()),
          placeOnAxis(frameSize.height(), available.y(), available.height())};
}

}  // namespace mvgrab::app
