#pragma once
// What mvgrab-cli says about the archive of finished files, in the language of
// messages.h.

#include "cli/messages.h"

namespace mvgrab::cli {

struct ArchiveMessages {
  const char* inArchive;       // name: a file the archive says was fetched before
  const char* inArchiveCount;  // count, in the summary
  const char* archiveForm;     // --download-archive without a file
  const char* noRows;          // history found nothing
  // history's column heads: finished, quality, size, title, where
  const char* headFinished;
  const char* headQuality;
  const char* headSize;
  const char* headTitle;
  const char* headPath;
  const char* fileGone;  // after the path of a file no longer there
};

const ArchiveMessages& archiveMessagesIn(Language language);
const ArchiveMessages& archiveMessages();

}  // namespace mvgrab::cli
