#pragma once
// The window as the user left it: its size, its place and the widths of the three
// lists' columns, kept in the settings file's [window] section beside the
// clipboard watch, and given back at the next start.
//
//   [window]  x, y, width, height      the frame's top-left corner and outer size
//             columns1, columns2, columns3   each list's column widths, "68,150,250"
//             stretch                what the window's growth added to each list's
//                                    title column within those widths, "200,200,200"
//             autoDownload           解析完成后自动下载 ticked, "true" or "false"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <string>
#include <vector>

namespace mvgrab::app {

struct WindowMemory {
  QPoint place;                                // the frame's top-left corner
  QSize size;                                  // the outer size, frame included
  std::vector<std::vector<int>> columnWidths;  // per list, in control order; empty: none kept
  std::vector<int> titleStretch;  // per list, the growth its title column holds; empty: none
  bool autoDownload = false;      // 解析完成后自动下载
};

// What the file keeps; nothing when it keeps no usable size and place.
std::optional<WindowMemory> loadWindowMemory(const std::string& settingsFile);

// Whether 解析完成后自动下载 was left ticked; nothing when the file does not say.
std::optional<bool> loadAutoDownload(const std::string& settingsFile);

// Writes the [window] keys above, leaving every other key as it is. False when the
// file cannot be written.
bool saveWindowMemory(const std::string& settingsFile, const WindowMemory& memory);

// True when the top of a frame at `place` of `frameSize` (where its title bar is)
// lies far enough on one of the `screens`' available areas to be taken and moved.
bool titleBarVisible(QPoint place, QSize frameSize, const QList<QRect>& screens);

}  // namespace mvgrab::app
