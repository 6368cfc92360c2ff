#include "engine/byte_samples.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/curl_setup.h"
#include "engine/failure.h"
#include "engine/http_answer.h"
#include "engine/source_address.h"

namespace mvgrab::engine {
namespace {

constexpr std::int64_t kSample = 64 * 1024;
constexpr int kBetween = 6;

struct Fetch {
  HttpAnswer answer;
  std::vector<char> body;
  std::size_t limit = 0;
  const std::atomic<bool>* cancel = nullptr;
};

std::size_t takeHeaderLine(char* data, std::size_t size, std::size_t count, void* fetch) {
  static_cast<Fetch*>(fetch)->answer.takeLine(std::string_view(data, size * count));
  return size * count;
}

std::size_t takeBody(char* data, std::size_t size, std::size_t count, void* out) {
  auto* fetch = static_cast<Fetch*>(out);
  const std::size_t n = size * count;
  // More than the range asked for: a server that ignores ranges; stop reading.
  if (fetch->body.size() + n > fetch->limit) return 0;
  fetch->body.insert(fetch->body.end(), data, data + n);
  return n;
}

int checkCancel(void* out, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* fetch = static_cast<Fetch*>(out);
  return fetch->cancel && fetch->cancel->load() ? 1 : 0;
}

// One range of the server's file; the answer's status and total tell the rest.
Status fetchRange(const TaskDescription& how, std::int64_t first, std::int64_t last, Fetch& fetch) {
  const std::string address = withoutLineBreaks(how.address);
  ensureCurlReady();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return Status::failure(ErrorKind::refused, "no transfer handle could be made");
  curl_slist* headers = nullptr;
  for (const std::string& line : taskRequestHeaders(address, withoutLineBreaks(how.referer))) {
    headers = curl_slist_append(headers, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                         &curl_slist_free_all);
  const long connectMs = how.connectTimeoutMs > 0 ? how.connectTimeoutMs : 20000;
  const long receiveMs = how.receiveTimeoutMs > 0 ? how.receiveTimeoutMs : 20000;
  const std::string proxy = withoutLineBreaks(how.proxy);
  const std::string range = std::to_string(first) + "-" + std::to_string(last);
  fetch.limit = static_cast<std::size_t>(last - first + 1);
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, receiveMs / 1000));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.empty() ? nullptr : proxy.c_str());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &takeHeaderLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &fetch);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &takeBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetch);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &checkCancel);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &fetch);
  const CURLcode code = curl_easy_perform(handle);
  if (fetch.cancel && fetch.cancel->load()) {
    return Status::failure(ErrorKind::refused, "cancelled");
  }
  if (code == CURLE_WRITE_ERROR && fetch.answer.status != 0) return {};  // the body was too long
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
    return Status::failure(ErrorKind::notFound, transferFailure(code, osErrno).reason);
  }
  return {};
}

}  // namespace

Result<bool> matchesServer(const TaskDescription& how, const std::string& localPath,
                           const std::atomic<bool>* cancel) {
  if (!isFetchableAddress(withoutLineBreaks(how.address))) {
    return Status::failure(ErrorKind::refused, "invalid address");
  }
  const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::int64_t size = st.st_size;
  if (size == 0) return false;  // nothing to compare; a server's empty file is fetched again

  // The ranges: the first and last 64 KiB and kBetween spread between.
  std::vector<std::int64_t> starts = {0, std::max<std::int64_t>(0, size - kSample)};
  for (int i = 1; i <= kBetween; ++i) starts.push_back(size * i / (kBetween + 1));
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

  // Overlapping samples (a small file) are asked for once.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // first, last
  for (const std::int64_t start : starts) {
    const std::int64_t last = std::min(size, start + kSample) - 1;
    if (!ranges.empty() && start <= ranges.back().second + 1) {
      ranges.back().second = std::max(ranges.back().second, last);
    } else {
      ranges.emplace_back(start, last);
    }
  }
  for (const auto& [start, last] : ranges) {
    Fetch fetch;
    fetch.cancel = cancel;
    if (Status got = fetchRange(how, start, last, fetch); !got) return got;
    const long status = fetch.answer.status;
    if (status >= 400) {
      return Status::failure(ErrorKind::notFound, statusFailure(status).reason);
    }
    if (status != 206 || fetch.answer.rangeTotal != size) return false;
    if (static_cast<std::int64_t>(fetch.body.size()) != last - start + 1) return false;
    std::vector<char> local(fetch.body.size());
    if (::pread(fd, local.data(), local.size(), start) != static_cast<ssize_t>(local.size())) {
      return false;
    }
    if (local != fetch.body) return false;
  }
  return true;
}

}  // namespace mvgrab::engine
