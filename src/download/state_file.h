#pragma once
// The state file data/temp.dat: the state of the task stopped last, and the state
// each row keeps, so every row can go on where it stopped.
//
// With no kept state the file holds the stopped task's state bytes alone, as it
// always has, so a file of an earlier version reads the same. With kept states it
// is a small container: "MVGK", a 32-bit count, then per entry a key and the state
// bytes, each after its 32-bit length (little-endian); the entry with an empty key
// is the stopped task's. The other keys name the row's file (earlier versions
// wrote its address or file name); a reader goes by what each state records.

#include <cstdint>
#include <map>
#include <vector>

#include "text/text.h"

namespace mvgrab::download {

struct StateFileContent {
  Bytes savedTaskState;
  std::map<Text, Bytes> keptStates;  // by the row's file
};

// A paused row: its place among the rows of the list file and its address (a row
// is paused again only where both still match).
struct PausedRow {
  std::uint32_t position = 0;
  Text address;
  bool operator==(const PausedRow&) const = default;
};

// The paused rows ride in the kept states under a key no address can be (a list
// line never holds a line break), so the file keeps its layout and an earlier
// version reads it (dropping that entry as a damaged state).
void putPausedRows(std::map<Text, Bytes>& keptStates, const std::vector<PausedRow>& rows);
// Takes that entry out of `keptStates`; the paused rows it named.
std::vector<PausedRow> takePausedRows(std::map<Text, Bytes>& keptStates);

Bytes encodeStateFile(const StateFileContent& content);
// Bytes that are no container are the stopped task's state, whole.
StateFileContent decodeStateFile(const Bytes& bytes);

}  // namespace mvgrab::download
