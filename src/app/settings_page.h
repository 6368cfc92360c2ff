#pragma once
// The page "设置": the settings file's values in fields with Chinese labels, and
// 保存, which checks every value, names each unusable one beside its field (a control
// character in a text field among them) and, when all are usable, hands them on (the
// window saves and applies them).

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace mvgrab::app {

class SettingsPage : public QWidget {
 public:
  // Saves and applies usable values; returns what went wrong (UTF-8), empty when done.
  using SaveAction = std::function<std::string(const AppSettings&)>;

  explicit SettingsPage(QWidget* parent);

  // Shows `settings` as saved. A host set by its environment variable (non-empty
  // `videoHostVariable` / `mainHostVariable`) is shown read-only with that value,
  // and its stored value is saved unchanged.
  void showSettings(const AppSettings& settings, const QString& videoHostVariable = {},
                    const QString& mainHostVariable = {});
  // What the fields hold now.
  AppSettings values() const;
  void setSaveAction(SaveAction action) { m_save = std::move(action); }
  // After a save that succeeded: what it did beyond the values, shown with the outcome.
  void setSaveNote(std::function<std::string()> note) { m_saveNote = std::move(note); }
  // Shown below the fields, so the user knows which file holds the settings.
  void setSettingsFile(const QString& path);
  // The folder used while 下载文件夹 is empty.
  void setDefaultFolder(const QString& folder);

  // 保存.
  void save();

  QLineEdit* videoHostBox() const { return m_videoHost; }
  QLineEdit* mainHostBox() const { return m_mainHost; }
  QLineEdit* folderBox() const { return m_folder; }
  QPushButton* browseButton() const { return m_browse; }
  QSpinBox* connectionsNewBox() const { return m_connectionsNew; }
  QSpinBox* connectionsResumeBox() const { return m_connectionsResume; }
  QSpinBox* speedLimitBox() const { return m_speedLimit; }
  QSpinBox* lowestSpeedBox() const { return m_lowestSpeed; }
  QSpinBox* lowestSpeedSecondsBox() const { return m_lowestSpeedSeconds; }
  QCheckBox* watchClipboardBox() const { return m_watchClipboard; }
  QCheckBox* actWhenFailedBox() const { return m_actWhenFailed; }
  QLineEdit* proxyBox() const { return m_proxy; }
  QLineEdit* caFileBox() const { return m_caFile; }
  QPushButton* saveButton() const { return m_saveButton; }
  // The message beside a field (empty when its value is usable) and the outcome of 保存.
  QString problemText(SettingsField field) const;
  QString outcomeText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void browse();
  void showHostOverride(QLineEdit* box, QLabel* note, const std::string& stored,
                        const QString& variable);
  void showOutcome(const QString& text, bool failed);
  QWidget* fieldOf(SettingsField field) const;
  std::vector<SettingsProblem> problemsOf(const AppSettings& settings) const;

  QLineEdit* m_videoHost = nullptr;
  QLineEdit* m_mainHost = nullptr;
  QLineEdit* m_folder = nullptr;
  QPushButton* m_browse = nullptr;
  QSpinBox* m_connectionsNew = nullptr;
  QSpinBox* m_connectionsResume = nullptr;
  QSpinBox* m_speedLimit = nullptr;
  QSpinBox* m_lowestSpeed = nullptr;
  QSpinBox* m_lowestSpeedSeconds = nullptr;
  QCheckBox* m_watchClipboard = nullptr;
  QCheckBox* m_actWhenFailed = nullptr;
  QLineEdit* m_proxy = nullptr;
  QLineEdit* m_caFile = nullptr;
  QPushButton* m_saveButton = nullptr;
  QLabel* m_outcome = nullptr;
  QLabel* m_file = nullptr;
  std::map<SettingsField, QLabel*> m_problems;  // beside the fields with free text
  AppSettings m_shown;                          // as last shown or saved
  bool m_videoHostOverridden = false;
  bool m_mainHostOverridden = false;
  QString m_defaultFolder;
  SaveAction m_save;
  std::function<std::string()> m_saveNote;
};

}  // namespace mvgrab::app
