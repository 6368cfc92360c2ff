#pragma once
// Which kept task state belongs to which row's file.
//
// A state records the address it fetches and the name of the file it writes, so a
// row finds its own state by both: a state is resumed only onto the partial file
// it was written for, and only by a row of its address. The run keeps the states
// by that file name (UTF-8, as the state records it).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "text/text.h"

namespace mvgrab::download {

// What a state says about the file it belongs to.
struct StateIdentity {
  std::string address;
  std::string fileName;        // the final file's name in the download folder
  std::int64_t fileSize = -1;  // -1 while unknown
};

// The identity recorded in `state`; empty for damaged or empty bytes.
std::optional<StateIdentity> identityOf(const Bytes& state);

// The same states keyed by the file name each records (states of an older
// version were keyed by address); damaged ones are dropped.
std::map<Text, Bytes> keyedByFileName(const std::map<Text, Bytes>& states);

// The file name of a path (the part after the last "/").
std::string fileNameOf(const std::string& path);

}  // namespace mvgrab::download
