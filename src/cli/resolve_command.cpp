/*
 * Resolves each address into file rows and prints one line per row on standard output:
 * tab-separated quality, name and address, or a JSON object. Resolution causes go to stderr. An
 * interruption returns at once, before that address's rows are printed. The failures of all
 * addresses together decide the exit status.
 */
#include <cstdio>

#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/file_rows.h"
#include "cli/interruption.h"
#include "cli/printable.h"
#include "resolver/resolver.h"
#include "text/encoding.h"

namespace mvgrab::cli {
namespace {

void printRow(const FileRow& row, bool json) {
  if (json) {
    std::printf("{\"videoId\":%s,\"title\":%s,\"quality\":%s,\"name\":%s,\"address\":%s}\n",
                jsonString(row.videoId).c_str(), jsonString(row.title).c_str(),
                jsonString(row.key).c_str(), jsonString(row.fileName).c_str(),
                jsonString(row.address).c_str());
  } else {
    std::printf("%s\t%s\t%s\n", row.quality.c_str(), printable(row.fileName).c_str(),
                printable(row.address).c_str());
  }
}

}  // namespace

int runResolve(const CliOptions& options, const std::vector<std::string>& addresses) {
  int failures = 0;
  for (const std::string& address : addresses) {
    // An MV page lists every quality, as the window's single-page list does.
    const bool mvPage =
        resolver::addressKindOf(text::utf8ToCp936(address)) == resolver::AddressKind::video;
    // A quality given as an option wins. Otherwise an MV page lists all qualities, and other
    // addresses use super.
    const Quality quality = options.quality.value_or(mvPage ? Quality::all : Quality::super);
    const AddressRows found = resolveAddress(address, quality, stderr, &interruptionFlag());
    if (interrupted()) return kExitInterrupted;
    for (const FileRow& row : found.rows) printRow(row, options.json);
    flushOutput();
    failures += found.failures();
  }
  return withOutputChecked(failures > 0 ? kExitFailed : kExitDone);
}

}  // namespace mvgrab::cli
