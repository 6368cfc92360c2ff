#pragma once
// One connection of a task: a libcurl handle on a thread of its own that fetches
// its range, checks every answer before writing a byte, retries a transfer that
// failed in a way that may pass from where it stopped (when its RetryRule says,
// until the task has gone no further for its give-up time), fails the task at once
// on a failure that will not pass, and takes over work when its range is done.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "engine/http_answer.h"
#include "engine/retry_rule.h"
#include "engine/segment_map.h"

namespace mvgrab::engine {

class Task;

class Connection {
 public:
  // Without a range the connection probes: it asks for the whole file first and
  // learns its size.
  Connection(Task& task, std::uint64_t id, std::optional<SegmentMap::Slice> range);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  void join();
  // Interrupts a wait so the connection sees a stop at once; any thread may call it.
  void wake();

 private:
  enum class Outcome {
    rangeDone,  // the range is complete
    more,       // the answer ended where asked, before the range's end
    reask,      // ask again at once, differently
    lost,       // the range is no longer this connection's
    restart,    // the server's file changed
    retry,      // failed in a way that may pass
    fatal,      // failed in a way that will not pass: the task fails
    abort,      // this connection cannot go on; its range is left to the others
    stopped
  };
  struct Result {
    Outcome outcome = Outcome::retry;
    Status why;
    bool tooSlow = false;  // a retry: the transfer stayed under the lowest speed
  };
  // What the current request asked for.
  struct Request {
    bool probe = false;
    bool ranged = false;
    bool ifRange = false;
    std::int64_t from = 0;
    std::int64_t end = -1;
  };

  void run();
  Result transfer();
  void prepareHandle(const Request& request);
  CURLcode perform();
  void drain();
  std::optional<Result> checkAnswer();
  std::optional<Result> checkRangedAnswer() const;
  bool nextRange();
  bool wentFurther();
  bool retryAfterPause(RetryRule& retries, Result& result);
  bool pauseUntil(Clock::TimePoint until);
  void flush();
  std::size_t onBody(const char* data, std::size_t size);
  bool rangeEndsBeforeAnswer() const;
  Clock::TimePoint paceDue() const;
  // False when the answer's head grew past kMostAnswerHeadBytes (the verdict is set).
  bool onHeader(const char* data, std::size_t size);
  void setVerdict(Outcome outcome, Status why);
  void logFailure(const Result& result);

  static std::size_t bodyThunk(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t headerThunk(char* data, std::size_t size, std::size_t count, void* self);

  Task& m_task;
  const std::uint64_t m_id;
  const Clock& m_clock;
  bool m_probe;
  bool m_boundedProbe = true;
  // A server refused the ranged first request with 416: it is asked once more
  // for the whole file without a Range.
  bool m_probeWithoutRange = false;
  // A server answered an If-Range of the same version with the whole file: this
  // connection asks its ranges without If-Range from then on.
  bool m_withoutIfRange = false;
  std::uint64_t m_epoch;
  std::optional<SegmentMap::Slice> m_range;
  // The furthest point this connection's range has reached, for its retry count.
  int m_reachedIndex = -1;
  std::int64_t m_reached = 0;
  CURL* m_easy = nullptr;
  CURLM* m_multi = nullptr;
  curl_slist* m_headers = nullptr;
  std::thread m_thread;

  // State of the transfer in flight (only this connection's thread touches it).
  Request m_request;
  HttpAnswer m_answer;
  std::size_t m_headBytes = 0;  // of the answer whose head is coming
  bool m_checked = false;
  std::optional<Result> m_verdict;
  std::int64_t m_written = 0;
  std::int64_t m_received = 0;  // body bytes of the transfer in flight
  // The bytes the file holds before a resumed range's resume point, which the
  // answer must begin with; compared, never written again.
  std::vector<char> m_proof;
  std::size_t m_proofAt = 0;  // compared so far
  Clock::TimePoint m_started;
  bool m_paused = false;  // reading paused to keep to the speed limit
  Clock::TimePoint m_lastActivity;

  // Received bytes are gathered into large blocks before they are written.
  std::unique_ptr<char[]> m_block;
  std::size_t m_blockUsed = 0;
  std::int64_t m_blockOffset = 0;
  Clock::TimePoint m_blockSince;
};

}  // namespace mvgrab::engine
