#pragma once
// The state file data/temp.dat: the state of the task stopped last, and the states
// kept for rows whose task failed, so each such row can go on where it stopped.
//
// With no kept state the file holds the stopped task's state bytes alone, as it
// always has, so a file of an earlier version reads the same. With kept states it
// is a small container: "MVGK", a 32-bit count, then per entry the row's address
// and the state bytes, each after its 32-bit length (little-endian); the entry with
// an empty address is the stopped task's.

#include <map>

#include "text/text.h"

namespace mvgrab::download {

struct StateFileContent {
  Bytes savedTaskState;
  std::map<Text, Bytes> keptStates;  // by the row's address
};

Bytes encodeStateFile(const StateFileContent& content);
// Bytes that are no container are the stopped task's state, whole.
StateFileContent decodeStateFile(const Bytes& bytes);

}  // namespace mvgrab::download
