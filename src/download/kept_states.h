#pragma once
// Which kept task state belongs to which row's file.
//
// A state records the address it fetches and the file it writes, so a row finds
// its own state by both: a state is resumed only onto the partial file it was
// written for, and only by a row of its address. The run keeps the states by the
// full path of that file. A state of version 2 names only the file, which was
// then always in the download folder: it is taken for that file in the current
// download folder and no other.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/download.h"
#include "text/text.h"

namespace mvgrab::download {

// What a state says about the file it belongs to.
struct StateIdentity {
  std::string address;
  std::string path;            // the final file's full path
  std::int64_t fileSize = -1;  // -1 while unknown
};

// The identity recorded in `state`; empty for damaged or empty bytes. A state
// naming only its file puts it in `downloadFolder`.
std::optional<StateIdentity> identityOf(const Bytes& state, const std::string& downloadFolder);

// The same states keyed by the full path each records (states of earlier
// versions were keyed by address or file name); damaged ones are dropped.
std::map<std::string, Bytes> keyedByPath(const std::map<Text, Bytes>& states,
                                         const std::string& downloadFolder);

// A row's own state, kept from the moment its task stops until the row finishes
// or is removed.
struct KeptState {
  Bytes state;  // what the row goes on from
  // Set while the bytes the state counts are not known durable (a stop does not
  // wait for the disk): whoever writes the state down makes them so first.
  std::optional<engine::StoppedTask> stopped;

  // The state as it may go to disk; on the writer's thread.
  Bytes durable() const { return stopped ? stopped->durableState() : state; }
};

// The file name of a path (the part after the last "/").
std::string fileNameOf(const std::string& path);

}  // namespace mvgrab::download
