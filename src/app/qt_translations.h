#pragma once
// Qt's own texts (the standard buttons of a message box, the context menu of an
// address box) in Chinese, like the rest of the window, whatever the desktop's
// language: the window speaks only Chinese.

class QCoreApplication;
class QTranslator;

namespace mvgrab::app {

// Loads Qt's zh_CN translations (qtbase_zh_CN.qm, from qt6-translations-l10n) and
// installs them on `application`, which owns the translator. Returns it, or null
// when the translations are not installed (Qt's English texts then stay).
QTranslator* installQtTranslations(QCoreApplication& application);

}  // namespace mvgrab::app
