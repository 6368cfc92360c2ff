#pragma once
// Addresses into the files to fetch: one row per file, as the window's result
// lists would show them, with the name the window would save it under.

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "text/text.h"

namespace mvgrab::cli {

struct FileRow {
  std::string videoId;   // UTF-8
  std::string title;     // UTF-8, as the MV page gives it
  std::string key;       // "hc", "hd", "he" or "flv"
  std::string quality;   // "超清", "高清" or "普清"
  Text rowTitle;         // "[超清]" + title, code page 936: the window's row title
  std::string fileName;  // the safe file name the window would use ("[超清]title.flv")
  std::string address;   // the file's address
};

struct AddressRows {
  std::vector<FileRow> rows;
  // What gave no file, each named on `errors`: videos that could not be resolved,
  // videos without the quality asked for, pages (or a whole address) without a video.
  int videosFailed = 0;
  int withoutQuality = 0;
  int pagesFailed = 0;

  int failures() const { return videosFailed + withoutQuality + pagesFailed; }
};

// Resolves one MV, playlist or fan-club address (the caller has classified it).
// `quality` is the preference, or `all` for every quality of each video. Each
// video or page that fails is named with its cause on `errors`; the rest go on.
// `stop` ends the work early.
AddressRows resolveAddress(const std::string& address, Quality quality, std::FILE* errors,
                           const std::atomic<bool>* stop);

}  // namespace mvgrab::cli
