#pragma once
// Takes the place of the default browser: records every address handed to
// QDesktopServices::openUrl for the schemes it is registered for.

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace mvgrab::testing {

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  explicit UrlRecorder(std::function<void(const QUrl&)> onOpen = {}) : m_onOpen(std::move(onOpen)) {
    for (const char* scheme : {"file", "http", "https"}) {
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
  }
  ~UrlRecorder() override {
    for (const char* scheme : {"file", "http", "https"}) {
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
  }
  const QList<QUrl>& opened() const { return m_opened; }

 public slots:
  void open(const QUrl& url) {
    m_opened << url;
    if (m_onOpen) m_onOpen(url);
  }

 private:
  std::function<void(const QUrl&)> m_onOpen;
  QList<QUrl> m_opened;
};

}  // namespace mvgrab::testing
