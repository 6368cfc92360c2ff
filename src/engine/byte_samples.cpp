#include "engine/byte_samples.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/file_descriptor.h"
#include "engine/curl_setup.h"
#include "engine/failure.h"
#include "engine/http_answer.h"
#include "engine/source_address.h"

namespace mvgrab::engine {
namespace {

constexpr std::int64_t kSample = 64 << 10;
constexpr int kSamplesBetween = 6;
// A file of at most this many bytes is compared whole, in one request.
constexpr std::int64_t kSmallFile = (kSamplesBetween + 2) * kSample;
constexpr int kPollMs = 100;
constexpr int kDefaultTimeoutMs = 20000;
// Zero-filled runs at least this long are asked of the server whole: an interrupted
// download that placed its file at full size first leaves its unwritten parts as
// such runs, wherever the samples fall.
constexpr std::int64_t kZeroRun = 4 << 10;
// At most this many runs and bytes of them are asked for; a file with more proves
// nothing (a video is never mostly zeros, an unfinished file often is).
constexpr std::size_t kMostZeroRuns = 64;
constexpr std::int64_t kMostZeroBytes = std::int64_t{64} << 20;
constexpr std::size_t kScanBlock = 1 << 20;

struct Span {
  std::int64_t from = 0;
  std::int64_t length = 0;
  bool zeros = false;  // a zero-filled run of the local file: compared with zeros
};

// The first and last kSample bytes and kSamplesBetween samples spread evenly
// between them; the whole file when it is small.
std::vector<Span> samplesOf(std::int64_t size) {
  if (size <= kSmallFile) return {{0, size}};
  std::vector<Span> spans{{0, kSample}};
  for (int i = 1; i <= kSamplesBetween; ++i) {
    const std::int64_t middle = size / (kSamplesBetween + 1) * i;
    spans.push_back({std::clamp(middle - kSample / 2, kSample, size - 2 * kSample), kSample});
  }
  spans.push_back({size - kSample, kSample});
  return spans;
}

bool readFully(int fd, std::vector<char>& into, std::int64_t offset) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + got, into.size() - got,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The zero-filled runs of at least kZeroRun bytes of the open file of `size`, read
// a block at a time (`cancel` polled between blocks). None (nullopt) when there are
// more than the bounds allow; a failure when the file cannot be read.
Result<std::optional<std::vector<Span>>> zeroRunsOf(int fd, std::int64_t size,
                                                    const std::function<bool()>& cancelled) {
  std::vector<Span> runs;
  std::int64_t zeroBytes = 0;
  std::int64_t runStart = -1;
  std::vector<char> block(kScanBlock);
  const auto endRun = [&](std::int64_t end) {
    if (runStart >= 0 && end - runStart >= kZeroRun) {
      runs.push_back({runStart, end - runStart, true});
      zeroBytes += end - runStart;
    }
    runStart = -1;
  };
  for (std::int64_t at = 0; at < size;) {
    if (cancelled()) return Status(Cause::cancelled);
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kScanBlock, size - at));
    block.resize(want);
    if (!readFully(fd, block, at)) return fileFailure(errno != 0 ? errno : EIO);
    for (std::size_t i = 0; i < want; ++i) {
      if (block[i] == 0) {
        if (runStart < 0) runStart = at + static_cast<std::int64_t>(i);
      } else if (runStart >= 0) {
        endRun(at + static_cast<std::int64_t>(i));
      }
    }
    at += static_cast<std::int64_t>(want);
    if (runs.size() > kMostZeroRuns || zeroBytes > kMostZeroBytes) {
      return std::optional<std::vector<Span>>();
    }
  }
  endRun(size);
  if (runs.size() > kMostZeroRuns || zeroBytes > kMostZeroBytes) {
    return std::optional<std::vector<Span>>();
  }
  return std::optional<std::vector<Span>>(std::move(runs));
}

// One sample request: the answer's head, and whether its body equals `expected`
// (or, for a zero-filled run, is `zeros` zero bytes).
class SampleFetch {
 public:
  explicit SampleFetch(const std::vector<char>& expected, std::size_t zeros = 0)
      : m_expected(expected), m_zeros(zeros) {}

  static std::size_t headerThunk(char* data, std::size_t size, std::size_t count, void* self) {
    auto* fetch = static_cast<SampleFetch*>(self);
    fetch->m_activity = true;
    fetch->m_answer.takeLine(std::string_view(data, size * count));
    return size * count;
  }
  static std::size_t bodyThunk(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<SampleFetch*>(self)->onBody(data, size * count);
  }

  HttpAnswer m_answer;
  bool m_activity = false;
  bool m_differs = false;  // the body left the expected bytes (or the answer was not the sample)
  std::size_t m_received = 0;

 private:
  std::size_t onBody(const char* data, std::size_t size) {
    m_activity = true;
    // Only the sample asked for is compared; any other answer ends at its first byte.
    const bool same = m_zeros > 0
                          ? m_received + size <= m_zeros &&
                                std::all_of(data, data + size, [](char c) { return c == 0; })
                          : m_received + size <= m_expected.size() &&
                                std::memcmp(m_expected.data() + m_received, data, size) == 0;
    if (m_answer.status != 206 || !same) {
      m_differs = true;
      return 0;
    }
    m_received += size;
    return size;
  }

  const std::vector<char>& m_expected;
  const std::size_t m_zeros;
};

// True when the answer's body is coded (gzip and the like): its bytes are not the file's.
bool codedBody(const HttpAnswer& answer) {
  return !answer.contentEncoding.empty() && answer.contentEncoding != "identity";
}

}  // namespace

Result<bool> matchesServer(const TaskDescription& how, const std::string& localPath,
                           const std::atomic<bool>* cancel) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  const Status cancelledStatus = Status(Cause::cancelled);
  const std::string address = withoutLineBreaks(how.address);
  if (!isFetchableAddress(address)) return Status(Cause::invalidAddress);
  FileDescriptor file(::open(localPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat facts {};
  if (file.get() < 0 || ::fstat(file.get(), &facts) != 0) {
    return fileFailure(errno);
  }
  if (!S_ISREG(facts.st_mode)) return Status(Cause::notRegularFile);
  const std::int64_t size = facts.st_size;

  ensureCurlReady();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              &curl_multi_cleanup);
  if (!easy || !multi) return Status(Cause::noTransferHandle);
  curl_slist* headers = nullptr;
  for (const std::string& line : taskRequestHeaders(address, withoutLineBreaks(how.referer))) {
    headers = curl_slist_append(headers, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                         &curl_slist_free_all);
  const int connectMs = how.connectTimeoutMs > 0 ? how.connectTimeoutMs : kDefaultTimeoutMs;
  const int receiveMs = how.receiveTimeoutMs > 0 ? how.receiveTimeoutMs : kDefaultTimeoutMs;
  // The first byte of an answer may take as long as the lowest speed's time, as in a task.
  const int firstByteMs = std::max(
      receiveMs, 1000 * (how.lowestSpeedSeconds > 0 ? how.lowestSpeedSeconds
                                                    : TaskDescription{}.lowestSpeedSeconds));
  const std::string proxy = withoutLineBreaks(how.proxy);
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.empty() ? nullptr : proxy.c_str());
  setAuthorities(handle, how.authorities.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &SampleFetch::headerThunk);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &SampleFetch::bodyThunk);
  const Clock& clock = how.clock != nullptr ? *how.clock : steadyClock();

  // An empty file has no byte to ask for: a server's "416, bytes */0" says its size.
  std::vector<Span> spans = size == 0 ? std::vector<Span>{{0, 1}} : samplesOf(size);
  // A small file is compared whole already.
  if (size > kSmallFile) {
    Result<std::optional<std::vector<Span>>> runs = zeroRunsOf(file.get(), size, cancelled);
    if (!runs) return runs.status();
    if (!*runs) return false;  // more zeros than a comparison may ask for: nothing proven
    spans.insert(spans.end(), (*runs)->begin(), (*runs)->end());
  }
  for (const Span& span : spans) {
    if (cancelled()) return cancelledStatus;
    std::vector<char> expected(static_cast<std::size_t>(size == 0 || span.zeros ? 0 : span.length));
    if (!readFully(file.get(), expected, span.from)) {
      return fileFailure(errno != 0 ? errno : EIO);
    }
    SampleFetch fetch(expected, span.zeros ? static_cast<std::size_t>(span.length) : 0);
    // The whole request is bounded: its connection, its first byte, then its bytes
    // at no less than 64 KiB a second after a receive time's allowance.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(connectMs + firstByteMs + receiveMs + span.length / 64));
    const std::string range =
        std::to_string(span.from) + "-" + std::to_string(span.from + span.length - 1);
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &fetch);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetch);

    curl_multi_add_handle(multi.get(), handle);
    CURLcode code = CURLE_OK;
    bool wasCancelled = false, silent = false;
    auto lastActivity = clock.now();
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
          if (message->msg == CURLMSG_DONE) code = message->data.result;
        }
        break;
      }
      if (cancelled()) {
        wasCancelled = true;
        break;
      }
      if (fetch.m_activity) {
        fetch.m_activity = false;
        lastActivity = clock.now();
      } else if (clock.now() - lastActivity >
                 std::chrono::milliseconds(fetch.m_answer.status != 0 ? receiveMs : firstByteMs)) {
        silent = true;
        break;
      }
      curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi.get(), handle);
    if (wasCancelled) return cancelledStatus;
    if (silent) return Status(Cause::timedOut);

    const HttpAnswer& answer = fetch.m_answer;
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && fetch.m_differs)) {
      long osErrno = 0;
      curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
      return transferFailure(code, osErrno).cause;
    }
    if (answer.status >= 400 && answer.status != 416) {
      return statusFailure(answer.status).cause;
    }
    if (size == 0) return answer.status == 416 && answer.hasContentRange && answer.rangeTotal == 0;
    // Anything but exactly the sample asked for, of a file of this size, proves nothing.
    if (answer.status != 206 || codedBody(answer) || !answer.hasContentRange ||
        answer.rangeTotal != size || answer.rangeFrom != span.from ||
        answer.rangeTo != span.from + span.length - 1) {
      return false;
    }
    const std::size_t asked = span.zeros ? static_cast<std::size_t>(span.length) : expected.size();
    if (fetch.m_differs || fetch.m_received != asked) return false;
  }
  return true;
}

}  // namespace mvgrab::engine
