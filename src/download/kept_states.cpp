#include "download/kept_states.h"

#include "engine/state_record.h"

namespace mvgrab::download {

std::optional<StateIdentity> identityOf(const Bytes& state, const std::string& downloadFolder) {
  if (state.empty()) return std::nullopt;
  engine::StateReading reading = engine::StateRecord::read(state);
  if (reading.error != engine::StateError::none) return std::nullopt;
  StateIdentity identity;
  identity.address = reading.state.address;
  // A record with the whole path is taken at its word; one with the file name
  // alone was written for the download folder.
  if (!reading.state.targetPath.empty()) {
    identity.path = reading.state.targetPath;
  } else if (!reading.state.fileName.empty()) {
    identity.path = downloadFolder + "/" + reading.state.fileName;
  } else {
    return std::nullopt;
  }
  identity.fileSize = reading.state.fileSize;
  return identity;
}

std::map<std::string, Bytes> keyedByPath(const std::map<Text, Bytes>& states,
                                         const std::string& downloadFolder) {
  std::map<std::string, Bytes> keyed;
  for (const auto& [key, state] : states) {
    if (auto identity = identityOf(state, downloadFolder)) keyed[identity->path] = state;
  }
  return keyed;
}

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace mvgrab::download
