#pragma once
// The files the download list holds, to keep a queue action from adding one twice.
// A file is held when a row has its address, or the same title from the same page
// in the same quality (an address of that page signed anew). Rows of one title
// from different qualities (the standard file and its fallback, both "普清") are
// different files and both stay.
//
// Used on the window's thread; it follows rows that other actions add or remove
// while a queue action lets window events run.

#include <string>
#include <unordered_set>

#include "download/download_rows.h"
#include "resolver/video_resolution.h"
#include "text/text.h"

namespace mvgrab::download {

class ListedFiles {
 public:
  explicit ListedFiles(const DownloadRows& rows) : m_rows(rows) { takeRows(); }

  // True when the list does not hold this file yet; the file then counts as
  // held, for the row the caller appends next.
  bool add(const Text& title, const Text& address, const resolver::FileSource& source);

 private:
  void takeRows();
  // The file's identity by its title, page and quality; empty when the page or
  // quality is unknown.
  static std::string sourceKey(const Text& title, const Text& pageAddress, int quality);

  const DownloadRows& m_rows;
  int m_rowsTaken = 0;  // the rows' count when they were last taken
  std::unordered_set<Text> m_addresses;
  std::unordered_set<std::string> m_sources;
};

}  // namespace mvgrab::download
