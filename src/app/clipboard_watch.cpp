/*
 * Decides whether copied text is one of the site's addresses, and which address box it belongs in.
 * addressBoxForCopiedText narrows the text step by step: a single word, then a strict http(s) URL,
 * then an authority equal to a configured site host, then a recognised request kind.
 * ClipboardWatch runs it on every clipboard change while enabled. It skips text equal to what the
 * program last said it would copy itself.
 */
#include "app/clipboard_watch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QUrl>

#include "app/main_window.h"
#include "app/qt_text.h"
#include "resolver/resolver.h"
#include "resolver/site_hosts.h"

namespace mvgrab::app {
namespace {

// "host" or "host:port" as the host settings write it.
QString authorityOf(const QUrl& url) {
  // The host is lowercased, and an IPv6 host is bracketed. For example, ::1 on port 8080 gives
  // "[::1]:8080". An address with no explicit port gives the host alone, so it will not match a
  // setting of "host:80".
  const QString host = url.host(QUrl::FullyEncoded).toLower();
  const QString shown = host.contains(QLatin1Char(':')) ? '[' + host + ']' : host;
  return url.port() == -1 ? shown : shown + ':' + QString::number(url.port());
}

bool isSiteHost(const QString& authority) {
  for (const Text& host : {resolver::videoHost(), resolver::mainHost()}) {
    // Both sides are lowercased, so the comparison ignores case.
    if (authority == QString::fromStdString(host).toLower()) return true;
  }
  return false;
}

}  // namespace

std::optional<Control> addressBoxForCopiedText(const QString& text) {
  const QString address = text.trimmed();
  // One address alone: copied prose that merely mentions one is not a request.
  if (address.isEmpty() || address.contains(QRegularExpression(QStringLiteral("\\s")))) {
    return std::nullopt;
  }
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    return std::nullopt;
  }
  if (!isSiteHost(authorityOf(url))) return std::nullopt;
  switch (resolver::addressKindOf(fromQString(address))) {
    case resolver::AddressKind::video:
      return Control::编辑框1;
    case resolver::AddressKind::playlist:
    case resolver::AddressKind::fanClub:
      return Control::编辑框2;
    case resolver::AddressKind::none:
      break;
  }
  return std::nullopt;
}

ClipboardWatch::ClipboardWatch(MainWindow& window) : QObject(&window), m_window(window) {
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
          [this] { clipboardChanged(); });
}

void ClipboardWatch::clipboardChanged() {
  if (!m_enabled) return;
  const QString text = QGuiApplication::clipboard()->text();
  // m_ownText stays null until ownTextCopied is called. After that, only text exactly equal to it
  // is skipped.
  if (!m_ownText.isNull() && text == m_ownText) return;
  if (std::optional<Control> box = addressBoxForCopiedText(text)) {
    // Through the window's code page, as every text the program puts in a box.
    if (auto* edit = qobject_cast<QLineEdit*>(m_window.widget(*box))) {
      edit->setText(toQString(fromQString(text.trimmed())));
    }
  }
}

}  // namespace mvgrab::app
