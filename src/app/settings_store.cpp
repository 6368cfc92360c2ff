#include "app/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "resolver/settings_file.h"

namespace mvgrab::app {
namespace {

QString keyOf(const char* key) { return QString::fromLatin1(key); }

std::string textValue(const QSettings& file, const char* key) {
  return file.value(keyOf(key)).toString().trimmed().toStdString();
}

template <typename Number>
Number numberValue(const QSettings& file, const char* key, Number fallback) {
  bool ok = false;
  const qlonglong value = file.value(keyOf(key)).toString().trimmed().toLongLong(&ok);
  return ok ? static_cast<Number>(value) : fallback;
}

bool flagValue(const QSettings& file, const char* key, bool fallback) {
  const QString value = file.value(keyOf(key)).toString().trimmed().toLower();
  if (value == QLatin1String("true") || value == QLatin1String("1")) return true;
  if (value == QLatin1String("false") || value == QLatin1String("0")) return false;
  return fallback;
}

// A value outside its range would not survive a conversion to int: such a number
// is out of range all the same.
int connectionsValue(const QSettings& file, const char* key, int fallback) {
  const qlonglong value = numberValue<qlonglong>(file, key, fallback);
  return value >= 1 && value <= kMostConnections ? static_cast<int>(value) : 0;
}

// Each unusable value goes back to its default.
void dropUnusable(AppSettings& settings) {
  const AppSettings defaults;
  for (const SettingsProblem& problem : settingsProblems(settings)) {
    switch (problem.field) {
      case SettingsField::videoHost:
        settings.videoHost = defaults.videoHost;
        break;
      case SettingsField::mainHost:
        settings.mainHost = defaults.mainHost;
        break;
      case SettingsField::folder:
        settings.folder = defaults.folder;
        break;
      case SettingsField::connectionsNew:
        settings.connectionsNew = defaults.connectionsNew;
        break;
      case SettingsField::connectionsResume:
        settings.connectionsResume = defaults.connectionsResume;
        break;
      case SettingsField::speedLimit:
        settings.speedLimitKiB = defaults.speedLimitKiB;
        break;
    }
  }
}

}  // namespace

std::string settingsFileFor(const ProgramFolders& folders) {
  const std::string beside = folders.dataFolder + "/mvgrab.conf";
  if (folders.portable) return beside;
  const std::string installed = resolver::settingsFilePath();
  return installed.empty() ? beside : installed;
}

AppSettings loadSettings(const std::string& path) {
  AppSettings settings;
  if (!QFileInfo::exists(QString::fromStdString(path))) return settings;
  QSettings file(QString::fromStdString(path), QSettings::IniFormat);
  file.beginGroup(QStringLiteral("site"));
  settings.videoHost = textValue(file, "videoHost");
  settings.mainHost = textValue(file, "mainHost");
  file.endGroup();
  file.beginGroup(QStringLiteral("download"));
  settings.folder = textValue(file, "folder");
  settings.connectionsNew = connectionsValue(file, "connectionsNew", settings.connectionsNew);
  settings.connectionsResume =
      connectionsValue(file, "connectionsResume", settings.connectionsResume);
  settings.speedLimitKiB = numberValue(file, "speedLimitKiB", settings.speedLimitKiB);
  file.endGroup();
  file.beginGroup(QStringLiteral("window"));
  settings.watchClipboard = flagValue(file, "watchClipboard", settings.watchClipboard);
  file.endGroup();
  dropUnusable(settings);
  return settings;
}

bool saveSettings(const std::string& path, const AppSettings& settings) {
  const QString file = QString::fromStdString(path);
  if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
  QSettings out(file, QSettings::IniFormat);
  out.beginGroup(QStringLiteral("site"));
  out.setValue(keyOf("videoHost"), QString::fromStdString(settings.videoHost));
  out.setValue(keyOf("mainHost"), QString::fromStdString(settings.mainHost));
  out.endGroup();
  out.beginGroup(QStringLiteral("download"));
  out.setValue(keyOf("folder"), QString::fromStdString(settings.folder));
  out.setValue(keyOf("connectionsNew"), settings.connectionsNew);
  out.setValue(keyOf("connectionsResume"), settings.connectionsResume);
  out.setValue(keyOf("speedLimitKiB"), static_cast<qlonglong>(settings.speedLimitKiB));
  out.endGroup();
  out.beginGroup(QStringLiteral("window"));
  out.setValue(keyOf("watchClipboard"), settings.watchClipboard);
  out.endGroup();
  out.sync();
  return out.status() == QSettings::NoError;
}

}  // namespace mvgrab::app
