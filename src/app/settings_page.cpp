/*
 * Builds the 设置 page as a grid of labelled fields, with a hidden red note row under each free-text
 * field, fills it from an AppSettings through showSettings and reads it back through values(). A
 * host set by an environment variable is shown read-only, and values() keeps that host's stored
 * value from m_shown. save(), reached from the 保存 button or Enter, collects the values and runs
 * problemsOf (control characters first, then settingsProblems). It then either marks each problem
 * and focuses the first field, or hands the settings to the action set by setSaveAction. m_shown
 * holds the last shown or saved settings, so values without a widget pass through unchanged.
 */
#include "app/settings_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <optional>

namespace mvgrab::app {
namespace {

// Literals here are UTF-8 Chinese text, so they are converted as UTF-8 rather than Latin-1.
QString ui(const char* utf8) { return QString::fromUtf8(utf8); }

// As the settings file reads the lowest-speed seconds: up to an hour.
constexpr int kMostLowestSpeedSeconds = 3600;

const QColor kProblemColour(204, 0, 0);
const QColor kNoteColour(96, 96, 96);

// Starts hidden; setNote shows it only once it is given non-empty text.
QLabel* noteLabel(QWidget* parent, QColor colour) {
  auto* label = new QLabel(parent);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->hide();
  return label;
}

// The colour is set on every call because the host labels switch between a grey variable note and
// a red problem. Empty text hides the label, which is what problemText tests with isHidden.
void setNote(QLabel* label, const QString& text, QColor colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

// The name serves as both object name and accessible name; some callers replace the accessible
// name afterwards with a longer one.
QSpinBox* spinBox(QWidget* parent, const char* name, int lowest, int highest) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(ui(name));
  box->setRange(lowest, highest);
  box->setAccessibleName(ui(name));
  return box;
}

QLineEdit* lineEdit(QWidget* parent, const char* name, const char* placeholder) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(ui(name));
  box->setAccessibleName(ui(name));
  box->setPlaceholderText(ui(placeholder));
  return box;
}

// The first control character (C0, DEL or C1: a NUL, a tab, a line break...) in a
// value, if any. Such a character cuts a path or a host where the
// system reads it, so the value would not be what the field shows.
std::optional<char32_t> controlCharacterIn(const std::string& value) {
  for (char32_t character : QString::fromStdString(value).toUcs4()) {
    if (character < 0x20 || (character >= 0x7F && character <= 0x9F)) return character;
  }
  return std::nullopt;
}

std::string controlCharacterMessage(char32_t character) {
  // Hex, upper case, padded to four digits: a tab (9) gives "0009", so the message names U+0009.
  const QString code = QString::number(static_cast<uint>(character), 16)
                           .toUpper()
                           .rightJustified(4, QLatin1Char('0'));
  return ui("含控制字符 U+%1（如换行、制表符），请删去。").arg(code).toStdString();
}

}  // namespace

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("设置页"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 4, 8, 4);
  grid->setVerticalSpacing(2);
  int row = 0;
  // The buddy lets the label's mnemonic focus the field. The field spans columns 1 and 2 unless an
  // extra widget, such as 浏览…, takes column 2.
  auto addField = [&](const char* caption, QWidget* field, QWidget* extra = nullptr) {
    auto* label = new QLabel(ui(caption), this);
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1, 1, extra ? 1 : 2);
    if (extra) grid->addWidget(extra, row, 2);
    ++row;
  };
  // Only the free-text fields get a note row, so m_problems has keys for videoHost, mainHost,
  // folder, proxy and caFile alone.
  auto addProblemRow = [&](SettingsField field) {
    QLabel* problem = noteLabel(this, kProblemColour);
    m_problems[field] = problem;
    grid->addWidget(problem, row++, 1, 1, 2);
  };

  m_videoHost = lineEdit(this, "视频主机", "未设置：例如 v.example.com 或 127.0.0.1:8080");
  addField("视频主机：", m_videoHost);
  addProblemRow(SettingsField::videoHost);
  m_mainHost = lineEdit(this, "主站主机", "未设置：例如 www.example.com 或 127.0.0.1:8080");
  addField("主站主机：", m_mainHost);
  addProblemRow(SettingsField::mainHost);
  m_folder = lineEdit(this, "下载文件夹", "");
  m_browse = new QPushButton(ui("浏览…"), this);
  m_browse->setObjectName(ui("浏览…"));
  m_browse->setAccessibleName(ui("选择下载文件夹"));
  m_browse->setAutoDefault(false);
  addField("下载文件夹：", m_folder, m_browse);
  addProblemRow(SettingsField::folder);
  // Both connection counts are limited to 1 through kMostConnections by the spin box itself.
  m_connectionsNew = spinBox(this, "新下载连接数", 1, kMostConnections);
  addField("新下载连接数：", m_connectionsNew);
  m_connectionsResume = spinBox(this, "续传连接数", 1, kMostConnections);
  addField("续传连接数：", m_connectionsResume);
  // 0 is allowed and means no limit; the upper bound is kMostSpeedLimitKiB.
  m_speedLimit = spinBox(this, "限速", 0, static_cast<int>(kMostSpeedLimitKiB));
  m_speedLimit->setAccessibleName(ui("限速，KiB/s，0 为不限"));
  addField("限速 (KiB/s，0 为不限)：", m_speedLimit);
  // The lowest-speed rule: a download that stays under the speed for the seconds is
  // dropped and tried again, and one that stays that slow fails ("速度过低").
  m_lowestSpeed = spinBox(this, "最低速度", 0, static_cast<int>(kMostSpeedLimitKiB));
  m_lowestSpeed->setAccessibleName(ui("最低速度，KiB/s，0 为不检查"));
  // 1 to 3600 seconds, the same range loadSettings accepts for this key.
  m_lowestSpeedSeconds = spinBox(this, "低速持续秒数", 1, kMostLowestSpeedSeconds);
  m_lowestSpeedSeconds->setSuffix(ui(" 秒"));
  m_lowestSpeedSeconds->setAccessibleName(ui("低于最低速度多少秒后重新连接"));
  const QString lowestSpeedTip =
      ui("下载连续这么多秒低于最低速度时断开重连；一直这么慢，该行以“速度过低”失败。"
         "最低速度为 0 时不检查；限速低于最低速度时也不检查。");
  m_lowestSpeed->setToolTip(lowestSpeedTip);
  m_lowestSpeedSeconds->setToolTip(lowestSpeedTip);
  addField("最低速度 (KiB/s，0 为不检查)：", m_lowestSpeed);
  addField("低于最低速度多久重连：", m_lowestSpeedSeconds);
  m_proxy = lineEdit(this, "代理",
                     "未设置：用环境变量 http_proxy 等；例如 http://127.0.0.1:3128 或 "
                     "socks5h://用户:密码@主机:1080");
  addField("代理：", m_proxy);
  addProblemRow(SettingsField::proxy);
  m_caFile = lineEdit(this, "CA 文件", "未设置：只信任系统的证书；例如 /etc/mvgrab/mirror-ca.pem");
  m_caFile->setAccessibleName(ui("CA 文件，加到系统信任之上的 PEM 证书"));
  addField("CA 文件：", m_caFile);
  addProblemRow(SettingsField::caFile);
  m_watchClipboard = new QCheckBox(ui("监视剪贴板（复制的站点地址自动填入地址框）"), this);
  m_watchClipboard->setObjectName(ui("监视剪贴板"));
  m_watchClipboard->setAccessibleName(ui("监视剪贴板"));
  // The check boxes span all three columns, so they have no label in column 0.
  grid->addWidget(m_watchClipboard, row++, 0, 1, 3);
  // Off: a run with failed rows leaves the computer on and the window open, so the
  // user finds out what failed.
  m_actWhenFailed = new QCheckBox(ui("有项目失败时也执行关机/退出"), this);
  m_actWhenFailed->setObjectName(ui("有项目失败时也执行关机退出"));
  m_actWhenFailed->setAccessibleName(ui("有项目失败时也执行关机或退出"));
  grid->addWidget(m_actWhenFailed, row++, 0, 1, 3);

  m_saveButton = new QPushButton(ui("保存"), this);
  m_saveButton->setObjectName(ui("保存"));
  m_saveButton->setAccessibleName(ui("保存设置"));
  m_saveButton->setAutoDefault(false);
  m_outcome = noteLabel(this, kNoteColour);
  m_outcome->setObjectName(ui("设置结果"));
  // 保存 sits in column 0 with its outcome message beside it in the same row.
  grid->addWidget(m_saveButton, row, 0);
  grid->addWidget(m_outcome, row++, 1, 1, 2);
  m_file = noteLabel(this, kNoteColour);
  // Selectable so the user can copy the settings file's path.
  m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
  grid->addWidget(m_file, row++, 0, 1, 3);
  // The empty stretch row keeps the fields at the top, and column 1 takes any extra width.
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);

  connect(m_browse, &QPushButton::clicked, this, [this] { browse(); });
  connect(m_saveButton, &QPushButton::clicked, this, [this] { save(); });
}

// Stores the settings in m_shown before filling the fields, so values() can pass through what has
// no widget. The override flags set here decide how values(), save() and problemsOf treat the
// hosts.
void SettingsPage::showSettings(const AppSettings& settings, const QString& videoHostVariable,
                                const QString& mainHostVariable) {
  m_shown = settings;
  m_videoHostOverridden = !videoHostVariable.isEmpty();
  m_mainHostOverridden = !mainHostVariable.isEmpty();
  showHostOverride(m_videoHost, m_problems[SettingsField::videoHost], settings.videoHost,
                   videoHostVariable);
  showHostOverride(m_mainHost, m_problems[SettingsField::mainHost], settings.mainHost,
                   mainHostVariable);
  m_folder->setText(QString::fromStdString(settings.folder));
  m_connectionsNew->setValue(settings.connectionsNew);
  m_connectionsResume->setValue(settings.connectionsResume);
  m_speedLimit->setValue(static_cast<int>(settings.speedLimitKiB));
  m_lowestSpeed->setValue(static_cast<int>(settings.lowestSpeedKiB));
  m_lowestSpeedSeconds->setValue(settings.lowestSpeedSeconds);
  m_watchClipboard->setChecked(settings.watchClipboard);
  m_actWhenFailed->setChecked(settings.actWhenFailed);
  m_proxy->setText(QString::fromStdString(settings.proxy));
  m_caFile->setText(QString::fromStdString(settings.caFile));
  // Host notes are set by showHostOverride above; only the other three notes are cleared here.
  for (SettingsField field : {SettingsField::folder, SettingsField::proxy, SettingsField::caFile}) {
    setNote(m_problems[field], {}, kProblemColour);
  }
  // Clears and hides any earlier outcome message.
  showOutcome({}, false);
}

// The variable's value is what the requests use; the field shows it and cannot be
// edited, so nothing suggests that the stored value would count.
void SettingsPage::showHostOverride(QLineEdit* box, QLabel* note, const std::string& stored,
                                    const QString& variable) {
  // No variable: the field is editable again, shows the stored host, and its note is hidden.
  if (variable.isEmpty()) {
    box->setReadOnly(false);
    box->setText(QString::fromStdString(stored));
    setNote(note, {}, kProblemColour);
    return;
  }
  box->setReadOnly(true);
  // Shows the variable's current value; the variable's name is converted to Latin-1 for the
  // lookup.
  box->setText(qEnvironmentVariable(variable.toLatin1().constData()));
  // Grey note colour, not problem red; problemText does not report this note.
  setNote(note, ui("由环境变量 %1 指定，优先于此处的设置。").arg(variable), kNoteColour);
}

AppSettings SettingsPage::values() const {
  // Values the page has no field for stay as they were shown.
  AppSettings settings = m_shown;
  // An overridden host keeps the value from m_shown, so a save writes the stored host back
  // unchanged.
  settings.videoHost =
      m_videoHostOverridden ? m_shown.videoHost : hostOfTyped(m_videoHost->text().toStdString());
  settings.mainHost =
      m_mainHostOverridden ? m_shown.mainHost : hostOfTyped(m_mainHost->text().toStdString());
  // The home path is passed so folderOfTyped can resolve "~".
  settings.folder = folderOfTyped(m_folder->text().toStdString(), QDir::homePath().toStdString());
  settings.connectionsNew = m_connectionsNew->value();
  settings.connectionsResume = m_connectionsResume->value();
  settings.speedLimitKiB = m_speedLimit->value();
  settings.lowestSpeedKiB = m_lowestSpeed->value();
  settings.lowestSpeedSeconds = m_lowestSpeedSeconds->value();
  settings.watchClipboard = m_watchClipboard->isChecked();
  settings.actWhenFailed = m_actWhenFailed->isChecked();
  // Proxy and CA file are only trimmed; the hosts and the folder go through their own helpers
  // above.
  settings.proxy = m_proxy->text().trimmed().toStdString();
  settings.caFile = m_caFile->text().trimmed().toStdString();
  return settings;
}

void SettingsPage::setSettingsFile(const QString& path) {
  setNote(m_file, ui("设置保存在 %1").arg(path), kNoteColour);
}

// m_defaultFolder is also where browse() starts when the field is empty.
void SettingsPage::setDefaultFolder(const QString& folder) {
  m_defaultFolder = folder;
  m_folder->setPlaceholderText(ui("默认：%1").arg(folder));
}

void SettingsPage::save() {
  const AppSettings settings = values();
  // Clears old problems before the new check. The notes of overridden hosts are skipped, so their
  // grey variable note stays.
  for (const auto& [field, label] : m_problems) {
    if (field == SettingsField::videoHost && m_videoHostOverridden) continue;
    if (field == SettingsField::mainHost && m_mainHostOverridden) continue;
    setNote(label, {}, kProblemColour);
  }
  const std::vector<SettingsProblem> problems = problemsOf(settings);
  for (const SettingsProblem& problem : problems) {
    // find rather than operator[]: a problem on a spin-box field has no label, still blocks the
    // save, and must not add a null entry to the map.
    if (auto label = m_problems.find(problem.field); label != m_problems.end()) {
      setNote(label->second, QString::fromStdString(problem.message), kProblemColour);
    }
  }
  if (!problems.empty()) {
    // problemsOf sorts by field, so the focus goes to the first field in enum order. fieldOf
    // returns null for a field it has no case for, and then no focus change happens.
    if (QWidget* field = fieldOf(problems.front().field)) field->setFocus(Qt::OtherFocusReason);
    showOutcome(ui("未保存：请改正标红的项。"), true);
    return;
  }
  // With no save action set, the failure text is empty and the save counts as done.
  const std::string failure = m_save ? m_save(settings) : std::string();
  if (!failure.empty()) {
    showOutcome(ui("未保存：") + QString::fromStdString(failure), true);
    return;
  }
  // m_shown changes only after a successful save, so a failed one leaves the earlier values as the
  // base for values().
  m_shown = settings;
  // The fields show what was saved: the host of a pasted address, the folder "~" meant.
  if (!m_videoHostOverridden) m_videoHost->setText(QString::fromStdString(settings.videoHost));
  if (!m_mainHostOverridden) m_mainHost->setText(QString::fromStdString(settings.mainHost));
  m_folder->setText(QString::fromStdString(settings.folder));
  // An optional note from setSaveNote is added on its own line under the success message.
  const std::string note = m_saveNote ? m_saveNote() : std::string();
  showOutcome(ui("已保存，下一个请求与下一个下载任务起生效。") +
                  (note.empty() ? QString() : QStringLiteral("\n") + QString::fromStdString(note)),
              false);
}

// Enter in any field saves, as 保存 does.
void SettingsPage::keyPressEvent(QKeyEvent* event) {
  // Both the main Return key and the keypad Enter key save; accepting the event keeps it from
  // reaching the parent.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    save();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// A text field with a control character is named for it alone: its value is not
// checked further (a CA file's path would be read cut at a NUL).
std::vector<SettingsProblem> SettingsPage::problemsOf(const AppSettings& settings) const {
  // Works on a copy: clearing a text with a control character must not alter the caller's
  // settings.
  AppSettings checked = settings;
  std::vector<SettingsProblem> problems;
  // An overridden host maps to nullptr, so its field is not checked for control characters.
  const std::pair<SettingsField, std::string*> texts[] = {
      {SettingsField::videoHost, m_videoHostOverridden ? nullptr : &checked.videoHost},
      {SettingsField::mainHost, m_mainHostOverridden ? nullptr : &checked.mainHost},
      {SettingsField::folder, &checked.folder},
      {SettingsField::proxy, &checked.proxy},
      {SettingsField::caFile, &checked.caFile}};
  for (const auto& [field, text] : texts) {
    if (!text) continue;
    if (const std::optional<char32_t> control = controlCharacterIn(*text)) {
      problems.push_back({field, controlCharacterMessage(*control)});
      // Cleared only in the copy, before settingsProblems runs on it.
      text->clear();
    }
  }
  for (SettingsProblem& problem : settingsProblems(checked)) problems.push_back(std::move(problem));
  // stable_sort keeps the order of problems within one field. Example: a control-character problem
  // on folder, then a settingsProblems entry for videoHost, ends with videoHost first.
  std::stable_sort(
      problems.begin(), problems.end(),
      [](const SettingsProblem& a, const SettingsProblem& b) { return a.field < b.field; });
  return problems;
}

QString SettingsPage::problemText(SettingsField field) const {
  auto label = m_problems.find(field);
  // A missing or hidden label means no problem, and gives an empty string.
  if (label == m_problems.end() || label->second->isHidden()) return {};
  // A host's note about its variable is no problem.
  if ((field == SettingsField::videoHost && m_videoHostOverridden) ||
      (field == SettingsField::mainHost && m_mainHostOverridden)) {
    return {};
  }
  return label->second->text();
}

QString SettingsPage::outcomeText() const { return m_outcome->text(); }

void SettingsPage::browse() {
  // The folder the field names ("~" as the home folder), else the default one.
  const QString typed = QString::fromStdString(
      folderOfTyped(m_folder->text().toStdString(), QDir::homePath().toStdString()));
  // An empty or unresolved field leaves typed empty, so the dialog opens at the default folder.
  const QString start = typed.isEmpty() ? m_defaultFolder : typed;
  const QString chosen = QFileDialog::getExistingDirectory(this, ui("选择下载文件夹"), start);
  // A cancelled dialog returns an empty string, and the field keeps its text.
  if (!chosen.isEmpty()) m_folder->setText(chosen);
}

void SettingsPage::showOutcome(const QString& text, bool failed) {
  // Red for a failed save and grey otherwise; empty text hides the label.
  setNote(m_outcome, text, failed ? kProblemColour : kNoteColour);
}

// Maps a problem's field to the widget that gets focus in save(); any field without a case gives
// nullptr.
QWidget* SettingsPage::fieldOf(SettingsField field) const {
  switch (field) {
    case SettingsField::videoHost:
      return m_videoHost;
    case SettingsField::mainHost:
      return m_mainHost;
    case SettingsField::folder:
      return m_folder;
    case SettingsField::connectionsNew:
      return m_connectionsNew;
    case SettingsField::connectionsResume:
      return m_connectionsResume;
    case SettingsField::speedLimit:
      return m_speedLimit;
    case SettingsField::proxy:
      return m_proxy;
    case SettingsField::caFile:
      return m_caFile;
  }
  return nullptr;
}

}  // namespace mvgrab::app
