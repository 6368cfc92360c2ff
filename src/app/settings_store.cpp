/*
 * Reads and writes the settings file in INI form through QSettings. loadSettings takes the file's
 * text from resolver::settingsText and writes it to a private temporary copy. It then reads each
 * group's keys with lenient parsers that fall back to defaults, and finally resets whatever
 * settingsProblems still finds unusable. saveSettings writes every key to a temporary file in the
 * target's folder, fsyncs it and renames it over the path. It reports in SavedSettings whether
 * that happened and what a replaced symbolic link pointed at.
 */
#include "app/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <filesystem>

#include "resolver/settings_file.h"

namespace mvgrab::app {
namespace {

QString keyOf(const char* key) { return QString::fromLatin1(key); }

// A missing key converts to an empty string, so an unset host, folder, proxy or CA file reads as
// empty.
std::string textValue(const QSettings& file, const char* key) {
  return file.value(keyOf(key)).toString().trimmed().toStdString();
}

// Parses the text rather than trusting QSettings' type. " 8 " gives 8, while "8x" or an empty
// value gives the fallback; no range check happens here.
template <typename Number>
Number numberValue(const QSettings& file, const char* key, Number fallback) {
  bool ok = false;
  const qlonglong value = file.value(keyOf(key)).toString().trimmed().toLongLong(&ok);
  return ok ? static_cast<Number>(value) : fallback;
}

// Case-insensitive: "TRUE" and "1" give true, "false" and "0" give false, and anything else, such
// as "yes", gives the fallback.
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
  // A missing or unparsable key gives the fallback. A parsed value outside 1 to kMostConnections,
  // including one too large for int, gives 0 instead: with fallback 2, a missing key yields 2 and
  // "40000000000" yields 0.
  return value >= 1 && value <= kMostConnections ? static_cast<int>(value) : 0;
}

// Each unusable value goes back to its default.
void dropUnusable(AppSettings& settings) {
  // A default-constructed AppSettings supplies each default. The lowest-speed values have no case
  // in this switch; loadSettings range-checks them as it reads them.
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
      case SettingsField::proxy:
        settings.proxy = defaults.proxy;
        break;
      case SettingsField::caFile:
        settings.caFile = defaults.caFile;
        break;
    }
  }
}

}  // namespace

std::string settingsFileFor(const ProgramFolders& folders) {
  // A portable copy always uses the file beside its data. An installed copy uses the resolver's
  // path, or the same file beside its data when that path is empty.
  const std::string beside = folders.dataFolder + "/mvgrab.conf";
  if (folders.portable) return beside;
  const std::string installed = resolver::settingsFilePath();
  return installed.empty() ? beside : installed;
}

AppSettings loadSettings(const std::string& path) {
  AppSettings settings;
  // The text is read once, safely, and QSettings parses a private copy of it: what
  // it reads is what was checked, whatever replaces the file meanwhile.
  const std::optional<std::string> text = resolver::settingsText(path);
  // An unreadable file, or no file at all, gives the defaults.
  if (!text) return settings;
  // The temporary folder and the copy in it are removed when copyFolder goes out of scope, after
  // QSettings has read them.
  QTemporaryDir copyFolder;
  if (!copyFolder.isValid()) return settings;
  const QString copy = copyFolder.filePath(QStringLiteral("mvgrab.conf"));
  {
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text->data(), static_cast<qint64>(text->size())) !=
            static_cast<qint64>(text->size())) {
      return settings;
    }
  }
  QSettings file(copy, QSettings::IniFormat);
  file.beginGroup(QStringLiteral("site"));
  settings.videoHost = textValue(file, "videoHost");
  settings.mainHost = textValue(file, "mainHost");
  file.endGroup();
  file.beginGroup(QStringLiteral("download"));
  settings.folder = textValue(file, "folder");
  settings.connectionsNew = connectionsValue(file, "connectionsNew", settings.connectionsNew);
  settings.connectionsResume =
      connectionsValue(file, "connectionsResume", settings.connectionsResume);
  // Taken as parsed; only dropUnusable below may reset it.
  settings.speedLimitKiB = numberValue(file, "speedLimitKiB", settings.speedLimitKiB);
  // Not on the settings page: a value that cannot be used reads as the default.
  if (const auto kib = numberValue<std::int64_t>(file, "lowestSpeedKiB", -1);
      kib >= 0 && kib <= kMostSpeedLimitKiB) {
    settings.lowestSpeedKiB = kib;
  }
  if (const auto seconds = numberValue<std::int64_t>(file, "lowestSpeedSeconds", -1);
      seconds >= 1 && seconds <= 3600) {
    settings.lowestSpeedSeconds = static_cast<int>(seconds);
  }
  settings.actWhenFailed = flagValue(file, "actWhenFailed", settings.actWhenFailed);
  file.endGroup();
  file.beginGroup(QStringLiteral("window"));
  settings.watchClipboard = flagValue(file, "watchClipboard", settings.watchClipboard);
  file.endGroup();
  file.beginGroup(QStringLiteral("network"));
  settings.proxy = textValue(file, "proxy");
  settings.caFile = textValue(file, "caFile");
  file.endGroup();
  // Runs last, after every key has been read, so settingsProblems sees the whole set.
  dropUnusable(settings);
  return settings;
}

// saved.written stays false on every early return, and the old file is left as it was.
SavedSettings saveSettings(const std::string& path, const AppSettings& settings) {
  SavedSettings saved;
  const QString file = QString::fromStdString(path);
  const QString folder = QFileInfo(file).absolutePath();
  if (!QDir().mkpath(folder)) return saved;
  // A new file beside the old one, renamed over it: the rename replaces a symbolic
  // link itself, never the file it points at, as the data files are written.
  QTemporaryFile temporary(folder + QStringLiteral("/.mvgrab.conf.XXXXXX"));
  // Opening creates the uniquely named file. It is closed again so QSettings can write it by name,
  // and QTemporaryFile still removes it on any early return.
  if (!temporary.open()) return saved;
  temporary.close();
  {
    // The block ends QSettings' use of the file before it is fsynced and renamed.
    QSettings out(temporary.fileName(), QSettings::IniFormat);
    out.beginGroup(QStringLiteral("site"));
    out.setValue(keyOf("videoHost"), QString::fromStdString(settings.videoHost));
    out.setValue(keyOf("mainHost"), QString::fromStdString(settings.mainHost));
    out.endGroup();
    out.beginGroup(QStringLiteral("download"));
    out.setValue(keyOf("folder"), QString::fromStdString(settings.folder));
    out.setValue(keyOf("connectionsNew"), settings.connectionsNew);
    out.setValue(keyOf("connectionsResume"), settings.connectionsResume);
    out.setValue(keyOf("speedLimitKiB"), static_cast<qlonglong>(settings.speedLimitKiB));
    out.setValue(keyOf("lowestSpeedKiB"), static_cast<qlonglong>(settings.lowestSpeedKiB));
    out.setValue(keyOf("lowestSpeedSeconds"), settings.lowestSpeedSeconds);
    out.setValue(keyOf("actWhenFailed"), settings.actWhenFailed);
    out.endGroup();
    out.beginGroup(QStringLiteral("window"));
    out.setValue(keyOf("watchClipboard"), settings.watchClipboard);
    out.endGroup();
    out.beginGroup(QStringLiteral("network"));
    out.setValue(keyOf("proxy"), QString::fromStdString(settings.proxy));
    out.setValue(keyOf("caFile"), QString::fromStdString(settings.caFile));
    out.endGroup();
    // sync writes the file now, so status reports whether the write failed.
    out.sync();
    if (out.status() != QSettings::NoError) return saved;
  }
  const std::string written = temporary.fileName().toStdString();
  // The bytes reach the disk before the rename makes them the settings.
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    return saved;
  }
  ::close(fd);
  // The error_code overloads do not throw. A failed check reads as no link, and the target path as
  // empty.
  std::error_code error;
  // Checked before the rename, since afterwards the path holds the new regular file.
  const bool wasLink = std::filesystem::is_symlink(path, error);
  const std::string linkTarget = wasLink ? std::filesystem::read_symlink(path, error).string() : "";
  if (::rename(written.c_str(), path.c_str()) != 0) return saved;
  // The file now lives at the path, so auto-removal is turned off and the destructor leaves it.
  temporary.setAutoRemove(false);
  saved.written = true;
  saved.replacedLinkTarget = linkTarget;
  return saved;
}

}  // namespace mvgrab::app
