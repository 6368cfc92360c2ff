/*
 * Reads and updates the window's kept task states: the run's map keyed by full path, and the
 * separate stopped-task entry, both held by reference. Each lookup reads the identity recorded
 * inside a state (its address and path, with a bare file name placed in the folder given to
 * setFolder) and trusts it over the map key. So a state is handed only to the row of its own file
 * and address. keep, drop and restore keep the stopped-task entry in step with the map, and
 * showFigures reads both to fill the rows' size and byte counts.
 */
#include "download/kept_state_book.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "download/download_rows.h"
#include "engine/state_record.h"

namespace mvgrab::download {
namespace {

// What a kept state records of its file: the size and the bytes its ranges hold.
struct KeptFigures {
  std::string address, fileName;
  std::int64_t size = -1;
  std::int64_t done = 0;
};

// Unreadable or empty bytes give no figures. `done` is the sum of every range's bytes, so ranges
// of 100 and 250 count 350.
std::optional<KeptFigures> keptFiguresOf(const Bytes& state) {
  if (state.empty()) return std::nullopt;
  const engine::StateReading reading = engine::StateRecord::read(state);
  if (reading.error != engine::StateError::none) return std::nullopt;
  KeptFigures figures;
  figures.address = reading.state.address;
  figures.fileName = reading.state.fileName.empty() ? fileNameOf(reading.state.targetPath)
                                                    : reading.state.fileName;
  figures.size = reading.state.fileSize;
  for (const engine::RangeRecord& range : reading.state.ranges) figures.done += range.done;
  return figures;
}

}  // namespace

Bytes KeptStateBook::stateFor(const std::string& path, const Text& address) const {
  auto kept = m_states.find(path);
  if (kept == m_states.end()) return {};
  auto identity = identityOf(kept->second.state, m_folder);
  // A state kept under `path` whose record names another path or address is withheld, so no row
  // resumes a file it did not write.
  if (!identity || identity->path != path || identity->address != address) return {};
  return kept->second.state;
}

bool KeptStateBook::heldByOtherAddress(const std::string& path, const Text& address) const {
  auto kept = m_states.find(path);
  if (kept == m_states.end()) return false;
  auto identity = identityOf(kept->second.state, m_folder);
  // An unreadable state counts as no holder.
  return identity && identity->address != address;
}

void KeptStateBook::keep(const std::string& path, KeptState kept, bool stopped) {
  auto slot = identityOf(m_saved, m_folder);
  // The stopped-task entry follows the same file after a later keep, so it never goes stale
  // against the map.
  if (stopped || (slot && slot->path == path)) m_saved = kept.state;
  m_states[path] = std::move(kept);
}

void KeptStateBook::drop(const std::string& path) {
  m_states.erase(path);
  // The stopped task's entry goes with it: an earlier version must not resume it.
  auto slot = identityOf(m_saved, m_folder);
  if (slot && slot->path == path) m_saved.clear();
}

void KeptStateBook::clear() {
  m_states.clear();
  m_saved.clear();
}

void KeptStateBook::restore(const std::map<Text, Bytes>& states, Bytes savedTaskState) {
  // The stopped task's entry (all an earlier version wrote) is one of them.
  m_states.clear();
  // Damaged states are gone after re-keying. Two states recording one path leave only the one
  // whose key sorts last.
  for (auto& [path, state] : keyedByPath(states, m_folder)) {
    // These states came from disk, so none waits on a stopped task to become durable.
    m_states[path] = {std::move(state), std::nullopt};
  }
  // The stopped task's state adds a row entry only when no map state already writes its file.
  if (auto slot = identityOf(savedTaskState, m_folder); slot && !m_states.count(slot->path)) {
    m_states[slot->path] = {savedTaskState, std::nullopt};
  }
  m_saved = std::move(savedTaskState);
}

void KeptStateBook::showFigures(DownloadRows& rows, int from,
                                const std::function<std::string(int row)>& titleFileName) const {
  std::vector<KeptFigures> kept;
  for (const auto& [name, state] : m_states) {
    if (auto figures = keptFiguresOf(state.state)) kept.push_back(std::move(*figures));
  }
  if (auto figures = keptFiguresOf(m_saved)) kept.push_back(std::move(*figures));
  if (kept.empty()) return;
  for (int row = from; row < rows.count(); ++row) {
    // The name is made only for a row whose address a state names: a long list has
    // few such rows.
    std::optional<std::string> name;
    for (const KeptFigures& figures : kept) {
      // A size of 0 or -1 gives no figures to show, and another address is never this row's.
      if (figures.size <= 0 || figures.address != rows[row].address) continue;
      if (!name) name = titleFileName(row);
      // The ".flv"-appended name is the one a file takes when its title's name was taken. The
      // first match wins, and done is capped at size.
      if (figures.fileName == *name || figures.fileName == *name + ".flv") {
        rows.showFigures(row, figures.size, std::min(figures.done, figures.size));
        break;
      }
    }
  }
}

}  // namespace mvgrab::download
