/*
 * Lists the archive of finished files, newest first, matching the command's words joined by
 * spaces. Each row is printed as a tab-separated line or as a JSON object, with a mark for files
 * no longer on disk. Rows are fetched a page at a time and the output is flushed after each page.
 * An empty listing gets a notice on the error stream unless --json or --quiet was given, and the
 * exit status comes from withOutputChecked.
 */
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "archive/download_archive.h"
#include "cli/archive_choice.h"
#include "cli/archive_messages.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/printable.h"
#include "cli/progress_printer.h"

namespace mvgrab::cli {
namespace {

// Rows are read a page at a time, so a long archive is never held whole.
constexpr int kPage = 1000;

// Local time to the minute, for the human-readable line; "YYYY-MM-DD HH:MM" fits easily in 32
// bytes.
std::string localTimeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::localtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

// UTC in ISO 8601 form with a trailing "Z", for the JSON field.
std::string utcTimeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Only a regular file counts. A missing path, a folder or a path stat cannot reach all give false.
bool fileIsThere(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void printRow(const archive::ArchivedFile& row, bool json) {
  const archive::FinishedFile& file = row.file;
  const bool there = fileIsThere(file.path);
  if (json) {
    // Every string goes through jsonString, and numbers are cast to long long to match %lld.
    std::printf(
        "{\"id\":%lld,\"videoId\":%s,\"quality\":%s,\"title\":%s,\"path\":%s,\"size\":%lld,"
        "\"finished\":%s,\"page\":%s,\"address\":%s,\"digest\":%s,\"frontEnd\":%s,"
        "\"present\":%s}\n",
        static_cast<long long>(row.id), jsonString(file.videoId).c_str(),
        jsonString(file.quality).c_str(), jsonString(file.title).c_str(),
        jsonString(file.path).c_str(), static_cast<long long>(file.size),
        jsonString(utcTimeText(file.finishedAt)).c_str(), jsonString(file.page).c_str(),
        jsonString(file.address).c_str(), jsonString(file.digest).c_str(),
        jsonString(archive::frontEndName(file.frontEnd)).c_str(), there ? "true" : "false");
    return;
  }
  // The gone marker follows the path directly and is empty when the file is still there.
  std::printf("%s\t%s\t%s\t%s\t%s%s\n", localTimeText(file.finishedAt).c_str(),
              printable(file.quality).c_str(), ProgressPrinter::sizeText(file.size).c_str(),
              printable(file.title).c_str(), printable(file.path).c_str(),
              there ? "" : archiveMessages().fileGone);
}

}  // namespace

int runHistory(const CliOptions& options) {
  std::string filter;
  // Words are joined by single spaces; for example, "live" and "2010" give the filter "live 2010".
  for (const std::string& word : options.addresses) filter += (filter.empty() ? "" : " ") + word;
  const std::unique_ptr<archive::DownloadArchive> archive = openArchiveFor(options);
  std::int64_t before = 0;
  bool any = false;
  for (;;) {
    // `before` starts at 0. It then becomes the id of the last row printed, so each page asks for
    // rows after that one.
    const std::vector<archive::ArchivedFile> rows = archive->newestFirst(filter, before, kPage);
    for (const archive::ArchivedFile& row : rows) printRow(row, options.json);
    // An empty page ends the listing, and its printing loop above did nothing.
    if (rows.empty()) break;
    any = true;
    before = rows.back().id;
    // Flushing each page records the first write error early, so it is still known at the final
    // check.
    flushOutput();
  }
  if (!any && !options.json && !options.quiet)
    std::fprintf(stderr, "mvgrab-cli: %s\n", archiveMessages().noRows);
  return withOutputChecked(kExitDone);
}

}  // namespace mvgrab::cli
