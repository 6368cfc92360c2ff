/*
 * Reads and writes the window's remembered state in the [window] section of the settings file: its
 * place, its outer size, the column widths of each list, the title-column stretch and the
 * auto-download tick. Loading reads the file as text through the resolver's settings helpers, so a
 * missing or unreadable file yields nothing. Saving goes through QSettings, which rewrites only
 * the keys set here. titleBarVisible lets a caller check a restored place against the current
 * screens before using it.
 */
#include "app/window_memory.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <algorithm>

#include "resolver/settings_file.h"

namespace mvgrab::app {
namespace {

constexpr int kLists = 3;
// A width beyond this is no width a user dragged a column to.
constexpr int kWidestColumn = 4000;
// How much of the title bar must show to be taken with the mouse.
constexpr int kTitleBarHeight = 24;
constexpr int kGraspableWidth = 64;

// The list index counts from 0 and the key from 1, so list 2 is stored as "columns3".
QString columnsKey(int list) { return QStringLiteral("columns%1").arg(list + 1); }

std::vector<int> widthsOf(const QString& value) {
  std::vector<int> widths;
  for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int width = part.trimmed().toInt(&ok);
    // One bad part discards the whole list, giving the empty "none kept" value. For example,
    // "68,-1,250" yields {}, while "68,,150" yields {68,150} because empty parts are skipped.
    if (!ok || width < 0 || width > kWidestColumn) return {};
    widths.push_back(width);
  }
  return widths;
}

}  // namespace

std::optional<WindowMemory> loadWindowMemory(const std::string& settingsFile) {
  // Read as the settings are: only a regular file, opened without blocking, so a
  // FIFO in its place holds no start up.
  const std::optional<std::string> text = resolver::settingsText(settingsFile);
  if (!text) return std::nullopt;
  // A missing key reads as an empty string, whose toInt fails, so a missing coordinate or size
  // rejects the whole memory below.
  auto value = [&text](const QString& key) {
    return QString::fromStdString(
        resolver::iniValue(*text, "window", key.toStdString()).value_or(std::string()));
  };
  bool okX = false, okY = false, okWidth = false, okHeight = false;
  const int x = value(QStringLiteral("x")).toInt(&okX);
  const int y = value(QStringLiteral("y")).toInt(&okY);
  const int width = value(QStringLiteral("width")).toInt(&okWidth);
  const int height = value(QStringLiteral("height")).toInt(&okHeight);
  // Negative x or y is accepted, since screens can lie left of or above the primary one. A zero or
  // negative size is not.
  if (!okX || !okY || !okWidth || !okHeight || width <= 0 || height <= 0) return std::nullopt;
  // autoDownload keeps its default false here; loadAutoDownload reads that key on its own.
  WindowMemory memory{{x, y}, {width, height}, {}, {}};
  // This always yields kLists entries, any of which may be empty.
  for (int list = 0; list < kLists; ++list)
    memory.columnWidths.push_back(widthsOf(value(columnsKey(list))));
  memory.titleStretch = widthsOf(value(QStringLiteral("stretch")));
  return memory;
}

std::optional<bool> loadAutoDownload(const std::string& settingsFile) {
  const std::optional<std::string> text = resolver::settingsText(settingsFile);
  if (!text) return std::nullopt;
  const std::optional<std::string> value = resolver::iniValue(*text, "window", "autoDownload");
  // Only these exact strings count; "1", "True" or a missing key all give nothing.
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

bool saveWindowMemory(const std::string& settingsFile, const WindowMemory& memory) {
  if (settingsFile.empty()) return false;
  // Something other than a file in its place (a FIFO) is left alone: QSettings
  // would wait on it for good.
  struct stat st {};
  // A path that does not exist yet passes, and QSettings then makes the file.
  if (::stat(settingsFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  const QString path = QString::fromStdString(settingsFile);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSettings file(path, QSettings::IniFormat);
  file.beginGroup(QStringLiteral("window"));
  file.setValue(QStringLiteral("x"), memory.place.x());
  file.setValue(QStringLiteral("y"), memory.place.y());
  file.setValue(QStringLiteral("width"), memory.size.width());
  file.setValue(QStringLiteral("height"), memory.size.height());
  // Stored lists beyond kLists are ignored. If fewer than kLists lists are given, the keys for the
  // rest keep whatever the file already held.
  for (int list = 0; list < kLists && list < static_cast<int>(memory.columnWidths.size()); ++list) {
    QStringList widths;
    for (int width : memory.columnWidths[list]) widths << QString::number(width);
    file.setValue(columnsKey(list), widths.join(QLatin1Char(',')));
  }
  QStringList stretch;
  for (int width : memory.titleStretch) stretch << QString::number(width);
  file.setValue(QStringLiteral("stretch"), stretch.join(QLatin1Char(',')));
  file.setValue(QStringLiteral("autoDownload"), memory.autoDownload);
  file.endGroup();
  file.sync();
  return file.status() == QSettings::NoError;
}

bool titleBarVisible(QPoint place, QSize frameSize, const QList<QRect>& screens) {
  // The title bar is taken as the top kTitleBarHeight pixels of the frame.
  const QRect titleBar(place, QSize(frameSize.width(), kTitleBarHeight));
  // A frame 40 wide needs all 40 pixels shown, while one 800 wide needs only 64.
  const int needed = std::min(kGraspableWidth, frameSize.width());
  return std::any_of(screens.begin(), screens.end(), [&](const QRect& screen) {
    const QRect shown = screen.intersected(titleBar);
    // One screen alone must show the needed width and half the bar's height. A bar split across
    // two screens, showing 40 pixels on each, fails.
    return shown.width() >= needed && shown.height() >= kTitleBarHeight / 2;
  });
}

}  // namespace mvgrab::app
