#include "app/window_memory.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <algorithm>

namespace mvgrab::app {
namespace {

constexpr int kLists = 3;
// A width beyond this is no width a user dragged a column to.
constexpr int kWidestColumn = 4000;
// How much of the title bar must show to be taken with the mouse.
constexpr int kTitleBarHeight = 24;
constexpr int kGraspableWidth = 64;

QString columnsKey(int list) { return QStringLiteral("columns%1").arg(list + 1); }

std::vector<int> widthsOf(const QString& value) {
  std::vector<int> widths;
  for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int width = part.trimmed().toInt(&ok);
    if (!ok || width < 0 || width > kWidestColumn) return {};
    widths.push_back(width);
  }
  return widths;
}

}  // namespace

std::optional<WindowMemory> loadWindowMemory(const std::string& settingsFile) {
  if (settingsFile.empty() || !QFileInfo::exists(QString::fromStdString(settingsFile))) {
    return std::nullopt;
  }
  QSettings file(QString::fromStdString(settingsFile), QSettings::IniFormat);
  file.beginGroup(QStringLiteral("window"));
  bool okX = false, okY = false, okWidth = false, okHeight = false;
  const int x = file.value(QStringLiteral("x")).toString().toInt(&okX);
  const int y = file.value(QStringLiteral("y")).toString().toInt(&okY);
  const int width = file.value(QStringLiteral("width")).toString().toInt(&okWidth);
  const int height = file.value(QStringLiteral("height")).toString().toInt(&okHeight);
  if (!okX || !okY || !okWidth || !okHeight || width <= 0 || height <= 0) return std::nullopt;
  WindowMemory memory{{x, y}, {width, height}, {}};
  for (int list = 0; list < kLists; ++list) {
    memory.columnWidths.push_back(widthsOf(file.value(columnsKey(list)).toString()));
  }
  return memory;
}

bool saveWindowMemory(const std::string& settingsFile, const WindowMemory& memory) {
  if (settingsFile.empty()) return false;
  const QString path = QString::fromStdString(settingsFile);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSettings file(path, QSettings::IniFormat);
  file.beginGroup(QStringLiteral("window"));
  file.setValue(QStringLiteral("x"), memory.place.x());
  file.setValue(QStringLiteral("y"), memory.place.y());
  file.setValue(QStringLiteral("width"), memory.size.width());
  file.setValue(QStringLiteral("height"), memory.size.height());
  for (int list = 0; list < kLists && list < static_cast<int>(memory.columnWidths.size()); ++list) {
    QStringList widths;
    for (int width : memory.columnWidths[list]) widths << QString::number(width);
    file.setValue(columnsKey(list), widths.join(QLatin1Char(',')));
  }
  file.endGroup();
  file.sync();
  return file.status() == QSettings::NoError;
}

bool titleBarVisible(QPoint place, QSize frameSize, const QList<QRect>& screens) {
  const QRect titleBar(place, QSize(frameSize.width(), kTitleBarHeight));
  const int needed = std::min(kGraspableWidth, frameSize.width());
  return std::any_of(screens.begin(), screens.end(), [&](const QRect& screen) {
    const QRect shown = screen.intersected(titleBar);
    return shown.width() >= needed && shown.height() >= kTitleBarHeight / 2;
  });
}

}  // namespace mvgrab::app
