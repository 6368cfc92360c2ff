#pragma once
// The window's list of rows keeps each row's task state, by the file it writes, from
// the moment its task stops until the row finishes or is removed (RunState's
// keptStates, and the stopped task's entry an earlier version reads): they are
// written to the state file beside the list, a copy of what the record beside each
// ".part" holds, so an older state file still restores. This book is their one
// reader and writer.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "download/kept_states.h"
#include "text/text.h"

namespace mvgrab::download {

class DownloadRows;

class KeptStateBook {
 public:
  // The run's fields it keeps; both outlive the book.
  KeptStateBook(std::map<std::string, KeptState>& states, Bytes& savedTaskState)
      : m_states(states), m_saved(savedTaskState) {}
  // States that name only their file were written for this folder.
  void setFolder(std::string folder) { m_folder = std::move(folder); }

  // The row's own kept state for `path` fetched from `address`; empty when none.
  Bytes stateFor(const std::string& path, const Text& address) const;
  // A kept state of another address writes `path`'s ".part".
  bool heldByOtherAddress(const std::string& path, const Text& address) const;
  // Keeps `kept` as the state of the row writing `path`; as the stopped task's too
  // when `stopped`, and wherever that entry named the same file.
  void keep(const std::string& path, KeptState kept, bool stopped);
  // The row writing `path` is done with its state (finished, removed, begun afresh).
  void drop(const std::string& path);
  void clear();
  // What the state file gave back: every state goes to the row of its file.
  void restore(const std::map<Text, Bytes>& states, Bytes savedTaskState);
  // Rows from `from` on show the size and bytes their kept states record (a state
  // names the row's address and its title's file, or that name with ".flv").
  void showFigures(DownloadRows& rows, int from,
                   const std::function<std::string(int row)>& titleFileName) const;

 private:
  std::map<std::string, KeptState>& m_states;
  Bytes& m_saved;
  std::string m_folder;
};

}  // namespace mvgrab::download
