#include "download/listed_files.h"

namespace mvgrab::download {

void ListedFiles::takeRows() {
  m_addresses.clear();
  m_sources.clear();
  for (int row = 0; row < m_rows.count(); ++row) {
    const DownloadRow& record = m_rows[row];
    m_addresses.insert(record.address);
    if (std::string key = sourceKey(record.title, record.pageAddress, record.quality);
        !key.empty()) {
      m_sources.insert(std::move(key));
    }
  }
  m_rowsTaken = m_rows.count();
}

std::string ListedFiles::sourceKey(const Text& title, const Text& pageAddress, int quality) {
  if (pageAddress.empty() || quality < 0) return {};
  // No title, page or number holds a NUL, so the parts cannot run into each other.
  return title + '\0' + pageAddress + '\0' + std::to_string(quality);
}

bool ListedFiles::add(const Text& title, const Text& address, const resolver::FileSource& source) {
  // Another action added or removed rows meanwhile: take the list as it is now.
  // The caller appends one row after each add that says yes.
  if (m_rows.count() != m_rowsTaken) takeRows();
  if (m_addresses.count(address) != 0) return false;
  std::string key = sourceKey(title, source.pageAddress, source.quality);
  if (!key.empty() && m_sources.count(key) != 0) return false;
  m_addresses.insert(address);
  if (!key.empty()) m_sources.insert(std::move(key));
  ++m_rowsTaken;
  return true;
}

}  // namespace mvgrab::download
