/*
 * Keeps one process-wide, mutex-guarded map from file address to source, dropping the
 * earliest-added addresses once more than kBookSize are held; noting a known address again
 * replaces its source without making it newer.
 */
#include "resolver/resolved_sources.h"

#include <deque>
#include <map>
#include <mutex>

namespace mvgrab::resolver {
namespace {

struct Book {
  std::mutex mutex;  // guards both below
  std::map<Text, FileSource> sources;
  std::deque<Text> order;  // oldest first, so the book stays bounded
};

Book& book() {
  static Book shared;
  return shared;
}

}  // namespace

void noteSource(const Text& fileAddress, const FileSource& source) {
  if (fileAddress.empty() || !source.known()) return;
  Book& b = book();
  std::lock_guard lock(b.mutex);
  // The second member is true only for a new key, so each address is queued once and the order
  // stays as long as the map.
  if (b.sources.insert_or_assign(fileAddress, source).second) b.order.push_back(fileAddress);
  while (b.order.size() > kBookSize) {
    b.sources.erase(b.order.front());
    b.order.pop_front();
  }
}

// Returns a copy taken under the lock.
std::optional<FileSource> sourceOf(const Text& fileAddress) {
  Book& b = book();
  std::lock_guard lock(b.mutex);
  const auto found = b.sources.find(fileAddress);
  if (found == b.sources.end()) return std::nullopt;
  return found->second;
}

}  // namespace mvgrab::resolver
