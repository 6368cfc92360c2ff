/*
 * Turns one address into file rows. A video address is fetched at once and handed to a
 * RowCollector. A playlist or fan-club address is expanded through a ResolutionContext, which
 * reports each video found and each page that failed to the same collector. The collector picks
 * the rows for the chosen quality and counts each failure, naming it on `errors` as it happens.
 * The resolver works in code page 936, and every field of the rows it returns is converted to
 * UTF-8 except the row title.
 */
#include "cli/file_rows.h"

#include "cli/cause_words.h"
#include "cli/messages.h"
#include "cli/printable.h"
#include "cli/silent_controls.h"
#include "download/local_path.h"
#include "resolver/list_expansion.h"
#include "resolver/resolution_context.h"
#include "resolver/resolver.h"
#include "resolver/video_resolution.h"
#include "text/encoding.h"

namespace mvgrab::cli {
namespace {

// The preference as the window's 组合框1 would hold it.
Text preferenceText(Quality quality) {
  // `super` lands in the default branch. `all` never arrives here, because videoFound handles it
  // before asking for a preference.
  switch (quality) {
    case Quality::high:
      return text::cp936("高清");
    case Quality::standard:
      return text::cp936("普清");
    default:
      return text::cp936("超清");
  }
}

// The window's status for the same failure, in the language of the messages: a
// request that failed is named ("解析失败：HTTP 404"), a page without what was
// looked for keeps "解析失败 地址无效！".
std::string failureLine(const Status& failedRequest) {
  const Messages& texts = messages();
  // An ok status means every request succeeded but the page lacked the data, so the window's
  // "address invalid" text is used rather than a request error.
  if (failedRequest.ok()) return texts.pageHoldsNothing;
  return formatted(texts.resolveFailed, {causeWords(failedRequest, messageLanguage())});
}

class RowCollector : public resolver::ListRunReport {
 public:
  RowCollector(Quality quality, std::FILE* errors) : m_quality(quality), m_errors(errors) {}

  void videoFound(const Text& videoId, const resolver::VideoFound& found) override {
    const std::string id = printable(text::cp936ToUtf8(videoId));
    // A video without a title or without any file address gives no row; it counts as a failed
    // video.
    if (found.title.empty() || found.urls.allEmpty()) {
      fail(formatted(messages().videoFailed, {id, failureLine(found.failedRequest)}));
      ++m_rows.videosFailed;
      return;
    }
    std::vector<resolver::QualityRow> chosen;
    if (m_quality == Quality::all) {
      chosen = resolver::singleModeRows(found.urls);
    } else if (auto row = resolver::batchModeRow(found.urls,
                                                 [this] { return preferenceText(m_quality); })) {
      chosen.push_back(*row);
    } else {
      fail(formatted(messages().videoFailed, {id, messages().noChosenQuality}));
      ++m_rows.withoutQuality;
      return;
    }
    for (const resolver::QualityRow& row : chosen) add(videoId, found.title, row);
  }

  void pageFailed(const Text& pageAddress, const Status& failedRequest) override {
    fail(printable(text::cp936ToUtf8(pageAddress)) + ": " + failureLine(failedRequest));
    ++m_rows.pagesFailed;
  }

  // Call once, after the resolution run has finished reporting.
  AddressRows take() { return std::move(m_rows); }

 private:
  // Every failure line gets the "mvgrab-cli: " prefix that main's warnings use.
  void fail(const std::string& line) { std::fprintf(m_errors, "mvgrab-cli: %s\n", line.c_str()); }

  void add(const Text& videoId, const Text& title, const resolver::QualityRow& row) {
    FileRow file;
    file.videoId = text::cp936ToUtf8(videoId);
    file.title = text::cp936ToUtf8(title);
    file.key = row.key;
    file.quality = row.quality;
    // The window's row title, and from it the window's file name.
    file.rowTitle = "[" + text::cp936(row.quality) + "]" + title;
    file.fileName = download::safeFileName(file.rowTitle) + ".flv";
    file.address = row.url;
    m_rows.rows.push_back(std::move(file));
  }

  Quality m_quality;
  std::FILE* m_errors;
  AddressRows m_rows;
};

}  // namespace

AddressRows resolveAddress(const std::string& address, Quality quality, std::FILE* errors,
                           const std::atomic<bool>* stop) {
  RowCollector collector(quality, errors);
  // A null `stop` means the work is never asked to stop.
  const auto stopping = [stop] { return stop != nullptr && stop->load(); };
  // The window's texts are code page 936; an argument is UTF-8.
  const Text typed = text::utf8ToCp936(address);
  const resolver::AddressKind kind = resolver::addressKindOf(typed);
  if (kind == resolver::AddressKind::video) {
    const Text videoId = resolver::videoIdOf(typed);
    const resolver::VideoFound found = resolver::fetchVideo(videoId, stop);
    // A fetch cut short by the stop is not reported, so an interruption is never named as a failed
    // video.
    if (!stopping()) collector.videoFound(videoId, found);
    return collector.take();
  }
  SilentControls controls;
  const resolver::ResolutionContext context(controls, {}, stop, nullptr, nullptr, &collector);
  if (kind == resolver::AddressKind::playlist) resolver::expandPlaylist(context, typed);
  if (kind == resolver::AddressKind::fanClub) resolver::expandFanClub(context, typed);
  AddressRows rows = collector.take();
  // When nothing was found, nothing failed and nothing was stopped, one "no video found" line is
  // printed. It is counted as a failed page so the caller's failure total is not zero.
  if (rows.rows.empty() && rows.failures() == 0 && !stopping()) {
    std::fprintf(errors, "mvgrab-cli: %s\n",
                 formatted(messages().noVideoFound, {printable(address)}).c_str());
    rows.pagesFailed = 1;
  }
  return rows;
}

}  // namespace mvgrab::cli
