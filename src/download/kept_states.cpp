#include "download/kept_states.h"

#include "engine/state_record.h"

namespace mvgrab::download {

std::optional<StateIdentity> identityOf(const Bytes& state) {
  if (state.empty()) return std::nullopt;
  engine::StateReading reading = engine::StateRecord::read(state);
  if (reading.error != engine::StateError::none) return std::nullopt;
  StateIdentity identity;
  identity.address = reading.state.address;
  // An older record names the whole path; the file name is its last part.
  identity.fileName = reading.state.fileName.empty() ? fileNameOf(reading.state.targetPath)
                                                     : reading.state.fileName;
  identity.fileSize = reading.state.fileSize;
  return identity;
}

std::map<Text, Bytes> keyedByFileName(const std::map<Text, Bytes>& states) {
  std::map<Text, Bytes> keyed;
  for (const auto& [key, state] : states) {
    if (auto identity = identityOf(state)) keyed[identity->fileName] = state;
  }
  return keyed;
}

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace mvgrab::download
