/*
 * Encodes and decodes the state file's container and the paused-rows entry inside it, both built
 * from the same length-prefixed fields. encodeStateFile writes the stopped task's state under an
 * empty key ahead of the rows' states. decodeStateFile falls back to treating the whole input as
 * that state whenever the magic, a count, a field or the exact end does not check out.
 */
#include "download/state_file.h"

#include <cstdint>
#include <optional>

namespace mvgrab::download {
namespace {

constexpr char kMagic[] = {'M', 'V', 'G', 'K'};

void putLength(Bytes& out, std::size_t length) {
  // Four bytes, low byte first: a length of 260 becomes 04 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back((length >> shift) & 0xFF);
}

template <typename Sequence>
void putField(Bytes& out, const Sequence& field) {
  putLength(out, field.size());
  out.insert(out.end(), field.begin(), field.end());
}

// Reads what putLength and putField wrote; empty once the bytes run short.
class Reader {
 public:
  // Reads from `from` on; a whole state file starts past its magic.
  explicit Reader(const Bytes& bytes, std::size_t from = sizeof kMagic)
      : m_bytes(bytes), m_at(from) {}
  std::optional<std::uint32_t> length() {
    // With fewer than four bytes left the answer is nullopt and the position does not move.
    if (m_bytes.size() - m_at < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(m_bytes[m_at + i]) << (8 * i);
    m_at += 4;
    return value;
  }
  std::optional<Bytes> field() {
    auto n = length();
    if (!n || m_bytes.size() - m_at < *n) return std::nullopt;
    Bytes out(m_bytes.begin() + m_at, m_bytes.begin() + m_at + *n);
    m_at += *n;
    return out;
  }
  bool atEnd() const { return m_at == m_bytes.size(); }

 private:
  const Bytes& m_bytes;
  std::size_t m_at;
};

const Text kPausedRowsKey = "\npaused";

}  // namespace

void putPausedRows(std::map<Text, Bytes>& keptStates, const std::vector<PausedRow>& rows) {
  if (rows.empty()) return;
  Bytes field;
  for (const PausedRow& row : rows) {
    putLength(field, row.position);
    putField(field, row.address);
  }
  keptStates[kPausedRowsKey] = std::move(field);
}

std::vector<PausedRow> takePausedRows(std::map<Text, Bytes>& keptStates) {
  std::vector<PausedRow> rows;
  auto entry = keptStates.find(kPausedRowsKey);
  if (entry == keptStates.end()) return rows;
  // Starts at 0 because the paused-rows field has no magic, only position and address pairs.
  Reader reader(entry->second, 0);
  while (!reader.atEnd()) {
    auto position = reader.length();
    auto address = position ? reader.field() : std::nullopt;
    if (!address) break;  // damaged: what was read stands
    rows.push_back({*position, Text(address->begin(), address->end())});
  }
  // The entry is erased even when damaged, so the caller's map is left holding only the rows'
  // states.
  keptStates.erase(entry);
  return rows;
}

Bytes encodeStateFile(const StateFileContent& content) {
  // With no kept states the output is the stopped task's bytes alone, with no magic or count.
  if (content.keptStates.empty()) return content.savedTaskState;
  Bytes out(std::begin(kMagic), std::end(kMagic));
  // One more than the kept states, for the empty-key entry: two kept states give a count of 3.
  putLength(out, content.keptStates.size() + 1);
  putField(out, Text());
  putField(out, content.savedTaskState);
  for (const auto& [address, state] : content.keptStates) {
    putField(out, address);
    putField(out, state);
  }
  return out;
}

StateFileContent decodeStateFile(const Bytes& bytes) {
  StateFileContent whole{bytes, {}};
  if (bytes.size() < sizeof kMagic ||
      !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
    return whole;
  }
  Reader reader(bytes);
  StateFileContent content;
  auto count = reader.length();
  if (!count) return whole;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto address = reader.field();
    auto state = address ? reader.field() : std::nullopt;
    if (!state) return whole;  // damaged: the resume will refuse it
    // An empty key marks the stopped task's entry, which encodeStateFile writes first.
    if (address->empty()) {
      content.savedTaskState = std::move(*state);
    } else {
      content.keptStates[Text(address->begin(), address->end())] = std::move(*state);
    }
  }
  // Leftover bytes after the counted entries make the whole input count as a raw state.
  return reader.atEnd() ? content : whole;
}

}  // namespace mvgrab::download
