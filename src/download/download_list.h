#pragma once
// The lists the download subsystem reads and fills, their columns and the window's
// pages, by name rather than by bare numbers.

#include "control/control_operations.h"

namespace mvgrab::download {

// 超级列表框3: one row per download.
inline constexpr Control kDownloadList = Control::超级列表框3;

enum class DownloadColumn : int { title = 0, address = 1, size = 2, progress = 3 };
enum class Page : int { singlePage = 0, batch = 1, downloads = 2, about = 3 };

// The number the control operations take for a column or a page.
template <typename Name>
constexpr int at(Name name) {
  return static_cast<int>(name);
}

}  // namespace mvgrab::download
