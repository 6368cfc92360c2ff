#include "engine/connection.h"

#include <algorithm>
#include <cstring>

#include "engine/curl_setup.h"
#include "engine/failure.h"
#include "engine/retry_rule.h"
#include "engine/task.h"

namespace mvgrab::engine {
namespace {

constexpr std::size_t kBlockSize = 512 << 10;    // bytes gathered before one write
constexpr std::size_t kDirectWrite = 128 << 10;  // a piece this large is written as it comes
constexpr long kCurlBuffer = 512 << 10;          // libcurl's receive buffer
constexpr auto kFlushAge = std::chrono::milliseconds(200);
constexpr int kPollMs = 100;

// A write or read the task refused because the range or the file is no longer
// this connection's to write (stopped, given up, started again): no failure.
bool givenUp(const Status& status) {
  return status.cause() == Cause::taskStopped || status.cause() == Cause::rangeGivenUp ||
         status.cause() == Cause::startedAgain;
}
constexpr std::int64_t kMinTakeover = 128 << 10;  // never split off less than this
constexpr double kMinSecondsLeft = 0.5;           // nor from a range about to be done
constexpr std::int64_t kProbeSize = 1 << 20;      // first request of a task with ranges
constexpr auto kDrainTime = std::chrono::milliseconds(50);
// A resumed range first asks for this many bytes before its resume point (fewer
// when less of it is written) and compares them with the file.
constexpr std::int64_t kProofBytes = 64 << 10;

std::string rangeText(std::int64_t from, std::int64_t end) {
  return std::to_string(from) + "-" + (end < 0 ? std::string() : std::to_string(end - 1));
}

}  // namespace

Connection::Connection(Task& task, std::uint64_t id, std::optional<SegmentMap::Slice> range)
    : m_task(task),
      m_id(id),
      m_clock(task.clock()),
      m_probe(!range),
      m_epoch(task.epoch()),
      m_range(range),
      m_easy(curl_easy_init()),
      m_multi(curl_multi_init()),
      m_block(new char[kBlockSize]) {}

Connection::~Connection() {
  join();
  curl_slist_free_all(m_headers);
  if (m_easy) curl_easy_cleanup(m_easy);
  if (m_multi) curl_multi_cleanup(m_multi);
}

void Connection::start() {
  m_thread = std::thread([this] {
    run();
    m_task.connectionEnded();
  });
}

void Connection::join() {
  if (m_thread.joinable()) m_thread.join();
}

void Connection::wake() {
  if (m_multi) curl_multi_wakeup(m_multi);
}

void Connection::run() {
  m_task.report(ConnectionEvent::started, m_id, 0);
  if (m_range) m_task.report(ConnectionEvent::rangeStarted, m_id, m_range->from, m_range->end);
  if (!m_easy || !m_multi) {
    m_task.noteFailure(Cause::noTransferHandle);
    logFailure({Outcome::abort, Cause::noTransferHandle});
    return;
  }

  Result result;
  RetryRule retries(std::chrono::milliseconds(m_task.setup().retryFirstPauseMs));
  bool failed = false;
  for (;;) {
    if (m_task.stopping()) {
      result = {Outcome::stopped, {}};
      break;
    }
    const std::int64_t writtenBefore = m_written;
    result = transfer();
    // Only this connection's own progress starts its count of failed tries afresh;
    // bytes of a transfer too slow to go on are none.
    if (m_written > writtenBefore && wentFurther() && !result.tooSlow) retries.progressed();
    if (result.outcome == Outcome::more) {
      if (m_written > writtenBefore) continue;
      result = {Outcome::retry, reason::endedEarly};
    }
    if (result.outcome == Outcome::reask) {
      if (result.why.cause() == Cause::ifRangeNotTaken) m_withoutIfRange = true;
      continue;
    }
    if (result.outcome == Outcome::rangeDone || result.outcome == Outcome::lost) {
      if (nextRange()) continue;
    } else if (result.outcome == Outcome::restart) {
      m_task.log(m_id, LogLevel::info, "starting the file again: " + result.why.reason());
      if (m_task.restart(m_epoch, m_id, result.why)) {
        m_probe = true;
        m_range.reset();
        m_epoch = m_task.epoch();
        m_reachedIndex = -1;
        continue;
      }
    } else if (result.outcome == Outcome::retry) {
      if (retryAfterPause(retries, result)) continue;
      failed = result.outcome != Outcome::stopped;
    } else if (result.outcome == Outcome::fatal) {
      m_task.fail(result.why);
      failed = true;
    } else if (result.outcome == Outcome::abort) {
      m_task.noteFailure(result.why);
      failed = true;
    }
    break;
  }
  if (failed) {
    logFailure(result);
    m_task.wakeConnections();  // its range is free for a waiting connection
  } else {
    std::optional<SegmentMap::Slice> at;
    if (m_range) at = m_task.map().slice(m_range->index, m_id);
    if (m_range) m_task.map().release(m_range->index, m_id);
    m_task.report(ConnectionEvent::done, m_id, at ? at->from : 0);
  }
}

// After a failed try: waits until the retry rule's time for the next try and
// returns true, or fails the task when the failed try was the last one. A stop
// during the pause makes `result` stopped.
bool Connection::retryAfterPause(RetryRule& retries, Result& result) {
  const RetryRule::Next next = retries.afterFailure(m_clock.now(), m_task.giveUpTime());
  if (next.giveUp) {
    if (m_task.logging()) {
      m_task.log(m_id, LogLevel::error,
                 "giving up: no further into the file for " +
                     std::to_string(m_task.setup().giveUpAfterMs) +
                     " ms; last try: " + result.why.reason());
    }
    m_task.fail(result.why);
    return false;
  }
  if (m_task.logging()) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next.at - m_clock.now());
    m_task.log(m_id, LogLevel::info,
               std::string(next.last ? "last try" : "try " + std::to_string(next.tryNumber)) +
                   " in " + std::to_string(std::max<std::int64_t>(0, wait.count())) +
                   " ms: " + result.why.reason());
  }
  if (pauseUntil(next.at)) return true;
  result = {Outcome::stopped, {}};
  return false;
}

void Connection::logFailure(const Result& result) {
  std::optional<SegmentMap::Slice> at;
  if (m_range) {
    at = m_task.map().slice(m_range->index, m_id);
    // The range stays unfinished for another connection or a later resume.
    m_task.map().release(m_range->index, m_id);
  }
  m_task.log(m_id, LogLevel::error, "connection failed: " + result.why.reason());
  m_task.report(ConnectionEvent::failed, m_id, at ? at->from : 0);
}

// True when this connection's range now reaches further than it ever did: bytes
// written again after a rewind (a server that sends only whole files and breaks
// off) are no progress of its own.
bool Connection::wentFurther() {
  if (!m_range) return false;
  const auto now = m_task.map().slice(m_range->index, m_id);
  if (!now) return false;
  if (m_range->index == m_reachedIndex && now->from <= m_reached) return false;
  m_reachedIndex = m_range->index;
  m_reached = now->from;
  return true;
}

bool Connection::nextRange() {
  if (m_range) m_task.map().release(m_range->index, m_id);
  m_range.reset();
  // Connections waiting for work look again at once: the task may be done.
  m_task.wakeConnections();
  SegmentMap& map = m_task.map();
  // Waits beside ranges that may still turn out slow; ends once none is left to share.
  for (;;) {
    if (m_task.stopping() || m_epoch != m_task.epoch() || !m_task.rangesHonoured()) return false;
    auto next = map.claimFree(m_id);
    if (!next) next = map.splitLargest(m_id, kMinTakeover, kMinSecondsLeft);
    if (next) {
      m_range = next;
      m_task.report(ConnectionEvent::rangeTakenOver, m_id, next->from, next->end);
      return true;
    }
    if (!map.splittable(kMinTakeover)) return false;
    curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr);
  }
}

// Never ends before `until`: the wait is rounded up, and the clock is read again
// (at least every poll interval, so a clock a test steps is seen to move).
bool Connection::pauseUntil(Clock::TimePoint until) {
  while (!m_task.stopping()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - m_clock.now());
    if (left.count() <= 0) return true;
    curl_multi_poll(m_multi, nullptr, 0,
                    static_cast<int>(std::min<std::int64_t>(left.count(), kPollMs)), nullptr);
  }
  return false;
}

Connection::Result Connection::transfer() {
  m_answer = HttpAnswer();
  m_checked = false;
  m_verdict.reset();
  Request request;
  request.probe = m_probe;
  request.ranged = !(m_probe && m_probeWithoutRange);
  if (m_probe && request.ranged && m_boundedProbe && m_task.plannedConnections() > 1) {
    // A bounded first request: the server sends nothing past what the first
    // range will need, which an open-ended request would make it do.
    request.end = kProbeSize;
  }
  if (!m_probe) {
    m_range = m_task.map().slice(m_range->index, m_id);
    if (!m_range) return {Outcome::lost, Cause::rangeGivenUp};
    if (m_range->end >= 0 && m_range->from >= m_range->end) return {Outcome::rangeDone, {}};
    if (!m_task.rangesHonoured()) {
      // The server sends only whole files: start the range again from byte 0.
      m_task.map().rewind(m_range->index, m_id);
      m_range = m_task.map().slice(m_range->index, m_id);
      if (!m_range) return {Outcome::lost, Cause::rangeGivenUp};
      request.ranged = false;
    }
    request.from = m_range->from;
    request.end = m_range->end;
    request.ifRange = request.ranged && !m_withoutIfRange && !m_task.validator().empty();
  }
  m_proof.clear();
  m_proofAt = 0;
  m_blockOffset = request.from;
  if (!m_probe && request.ranged && m_range->unprovenFrom >= 0) {
    // Bytes written before a resume go on only once the server's bytes before the
    // resume point are shown to be the same: a ".part" of zeros, or a file the
    // server replaced under the same size and validators, is never spliced on.
    const std::int64_t overlap = std::min(kProofBytes, m_range->from - m_range->unprovenFrom);
    m_proof.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, overlap)));
    const Status read = m_task.readBack(m_proof.data(), m_proof.size(), m_range->from - overlap);
    if (!read) {
      if (givenUp(read)) return {Outcome::stopped, {}};
      return {Outcome::restart, Status::because(Cause::writtenBytesUnreadable, read)};
    }
    request.from -= overlap;
  }
  m_request = request;
  prepareHandle(request);
  if (m_task.logging()) {
    m_task.log(m_id, LogLevel::request,
               "GET " + m_task.setup().address +
                   (request.ranged ? " Range: bytes=" + rangeText(request.from, request.end) : ""));
  }

  const CURLcode code = perform();
  flush();
  if (m_verdict) return *m_verdict;
  // A redirect followed by a failure (a certificate refused, a loop cut off) is
  // that failure's: the redirect's own head is no answer of the file's.
  const bool failedAfterRedirect =
      code != CURLE_OK && m_answer.status >= 300 && m_answer.status < 400;
  if (!m_checked && !failedAfterRedirect) {
    // An answer without a body (an error status, or an empty file).
    if (m_answer.status != 0 || code == CURLE_OK) {
      if (auto problem = checkAnswer()) return *problem;
    }
  }
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &osErrno);
    const Failure failure = transferFailure(code, osErrno);
    return {failure.passing ? Outcome::retry : Outcome::fatal, failure.cause};
  }
  if (!m_range) return {Outcome::retry, reason::endedEarly};
  if (m_task.map().finished(m_range->index)) return {Outcome::rangeDone, {}};
  if (m_range->end < 0) {
    m_task.map().closeOpenRange(m_range->index, m_id);
    return {Outcome::rangeDone, {}};
  }
  if (m_request.end >= 0 && m_request.end < m_range->end) return {Outcome::more, {}};
  return {Outcome::retry, reason::endedEarly};
}

void Connection::prepareHandle(const Request& request) {
  const TaskSetup& setup = m_task.setup();
  curl_slist_free_all(m_headers);
  m_headers = nullptr;
  for (const std::string& header : setup.requestHeaders) {
    m_headers = curl_slist_append(m_headers, header.c_str());
  }
  if (request.ifRange) {
    m_headers = curl_slist_append(m_headers, ("If-Range: " + m_task.validator()).c_str());
  }
  const std::string range = rangeText(request.from, request.end);
  curl_easy_setopt(m_easy, CURLOPT_URL, setup.address.c_str());
  curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
  // A name lookup still running when the handle goes is left to end by itself:
  // without this libcurl waits for its thread, as long as the lookup takes.
  curl_easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup.connectTimeoutMs));
  const std::int64_t limit = m_task.speedLimitPerConnection();
  // Under a speed limit smaller reads keep the pace smooth.
  curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE,
                   limit > 0 ? std::clamp<long>(static_cast<long>(limit / 8), 16 << 10, kCurlBuffer)
                             : kCurlBuffer);
  curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
  curl_easy_setopt(m_easy, CURLOPT_RANGE, request.ranged ? range.c_str() : nullptr);
  curl_easy_setopt(m_easy, CURLOPT_PROXY, setup.proxy.empty() ? nullptr : setup.proxy.c_str());
  setAuthorities(m_easy, setup.authorities.get());
  curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Connection::bodyThunk);
  curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Connection::headerThunk);
  curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
}

CURLcode Connection::perform() {
  const auto receiveLimit = std::chrono::milliseconds(m_task.setup().receiveTimeoutMs);
  // The first byte of an answer may take as long as the lowest speed's time (a
  // server that prepares the file first); a connection that cannot be opened still
  // fails at the connect time.
  const auto firstByteLimit =
      std::max(receiveLimit, std::chrono::milliseconds(m_task.setup().lowestSpeedMs));
  // The lowest speed: the bytes due over its time, counted from the last moment the
  // transfer had received that many.
  const auto lowestTime = std::chrono::milliseconds(m_task.setup().lowestSpeedMs);
  const std::int64_t lowestBytes =
      m_task.lowestSpeedPerConnection() * m_task.setup().lowestSpeedMs / 1000;
  CURLcode code = CURLE_OK;
  curl_multi_add_handle(m_multi, m_easy);
  m_started = m_lastActivity = m_clock.now();
  m_received = 0;
  m_paused = false;
  Clock::TimePoint slowSince = m_started;
  std::int64_t receivedThen = 0;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      break;
    }
    if (m_verdict) break;
    if (m_task.stopping()) {
      drain();
      setVerdict(Outcome::stopped, {});
      break;
    }
    const auto now = m_clock.now();
    if (now - m_lastActivity > (m_answer.status == 0 ? firstByteLimit : receiveLimit)) {
      setVerdict(Outcome::retry, reason::timedOut);
      break;
    }
    if (lowestBytes > 0) {
      if (m_received - receivedThen >= lowestBytes) {
        slowSince = now;
        receivedThen = m_received;
      } else if (now - slowSince >= lowestTime) {
        // Dropped; its range is asked for again after the retry rule's pause.
        if (m_task.logging()) {
          m_task.log(m_id, LogLevel::info,
                     std::to_string(m_received - receivedThen) + " bytes in " +
                         std::to_string(lowestTime.count()) + " ms: under the lowest speed");
        }
        flush();
        if (!m_verdict) m_verdict = Result{Outcome::retry, reason::speedTooLow, true};
        break;
      }
    }
    if (m_blockUsed > 0 && now - m_blockSince > kFlushAge) {
      flush();
      if (m_verdict) break;
    }
    auto wait = std::chrono::milliseconds(kPollMs);
    if (m_paused) {
      // The body callback paused reading: this connection was ahead of its share
      // of the speed limit.
      const auto due = paceDue();
      if (now >= due) {
        m_paused = false;
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
        continue;
      }
      m_lastActivity = now;  // a pause for the limit is not the server's silence
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due - now));
    }
    curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  curl_multi_remove_handle(m_multi, m_easy);
  return code;
}

// When the bytes received so far are due under this connection's share of the limit.
Clock::TimePoint Connection::paceDue() const {
  const std::int64_t limit = m_task.speedLimitPerConnection();
  return m_started +
         std::chrono::microseconds(m_received * 1000000 / std::max<std::int64_t>(1, limit));
}

// Takes in what has already arrived before a stop closes the connection, so that
// bytes the server sent are written rather than fetched again on a resume.
void Connection::drain() {
  const auto until = m_clock.now() + kDrainTime;
  for (int round = 0; round < 64 && !m_verdict && m_clock.now() < until; ++round) {
    const auto before = m_lastActivity;
    int running = 0;
    if (curl_multi_perform(m_multi, &running) != CURLM_OK || running == 0) break;
    if (m_lastActivity == before) break;
  }
}

std::optional<Connection::Result> Connection::checkAnswer() {
  m_checked = true;
  const HttpAnswer& a = m_answer;
  m_task.log(m_id, LogLevel::answer, a.statusLine);
  const long s = a.status;
  if (s >= 400 && s != 416) {
    const Failure failure = statusFailure(s);
    return Result{failure.passing ? Outcome::retry : Outcome::fatal, failure.cause};
  }
  // A 416 to a range of the file that names no size of a file is no answer of the
  // file's: an address that stopped working (a CDN's error page). No later try
  // changes it, and starting the file again would lose what its ranges hold: the
  // task fails at once with its state as it is, like a 403 (its page may give a
  // new address). One that names the file's size now (it changed) starts the file
  // again below. Its body is never written, whatever its type.
  if (s == 416 && m_request.ranged && !m_request.probe &&
      !(a.hasContentRange && a.rangeTotal >= 0)) {
    return Result{Outcome::fatal, Status::failure(Cause::unexpectedAnswer, a.statusLine)};
  }
  // A coded body (gzip on a 200, as a server that compresses everything sends it)
  // is not the file's bytes: ranges, a resume and the byte proof all work on the
  // server's bytes, and a decoded stream has no size to split, resume or check.
  if (!a.contentEncoding.empty() && a.contentEncoding != "identity") {
    return Result{Outcome::fatal, reason::compressedAnswer};
  }
  // Never written, never taken for a new version of the file: an error or log-in
  // page may pass, so the try is made again. A 416's body is no file at all.
  if (auto other = s == 416 ? std::nullopt : m_task.otherKindOfFile(a.contentType)) {
    return Result{Outcome::retry, *other};
  }
  if (!m_request.probe) return checkRangedAnswer();

  FileFacts facts;
  facts.validator = a.validator();
  facts.etag = a.etag;
  facts.lastModified = a.lastModified;
  facts.contentType = a.contentType;
  if (s == 206 && a.hasContentRange && a.rangeFrom == 0) {
    facts.size = a.rangeTotal;
    if (facts.size < 0 && m_request.end >= 0) {
      // A part of a file of unknown size tells nothing: ask for all of it.
      m_boundedProbe = false;
      return Result{Outcome::reask, Cause::sizeNotKnownYet};
    }
    const std::int64_t asked = m_request.end < 0 ? facts.size : std::min(m_request.end, facts.size);
    if (facts.size >= 0 && a.rangeTo != asked - 1) {
      return Result{Outcome::abort, Cause::otherPartAnswered};
    }
    facts.rangesHonoured = facts.size >= 0;
  } else if (s == 200) {
    facts.size = a.contentLength;
  } else if (s == 416 && a.hasContentRange && a.rangeTotal == 0) {
    facts.size = 0;  // an empty file has no byte to ask for
  } else if (s == 416 && m_request.ranged && !m_probeWithoutRange) {
    // Some servers refuse every Range; the whole file may still come without one.
    m_probeWithoutRange = true;
    return Result{Outcome::reask, Cause::firstRangeRefused};
  } else {
    return Result{Outcome::abort, Status::failure(Cause::unexpectedAnswer, a.statusLine)};
  }
  const mvgrab::Result<int> adopted = m_task.adoptFile(m_epoch, m_id, facts);
  if (!adopted) {
    if (m_task.stopping()) return Result{Outcome::stopped, {}};
    if (m_epoch != m_task.epoch()) return Result{Outcome::lost, adopted.status()};
    return Result{Outcome::fatal, adopted.status()};
  }
  m_probe = false;
  m_range = m_task.map().slice(*adopted, m_id);
  if (!m_range) return Result{Outcome::lost, Cause::rangeGivenUp};
  m_task.report(ConnectionEvent::rangeStarted, m_id, m_range->from, m_range->end);
  return std::nullopt;
}

// 206 with exactly the range asked for, or 200 only for a request from byte 0;
// an answer for another version of the file starts the file again.
std::optional<Connection::Result> Connection::checkRangedAnswer() const {
  const HttpAnswer& a = m_answer;
  const Request& r = m_request;
  const std::int64_t size = m_task.map().size();
  if (!r.ranged) {
    if (a.status == 200 && (size < 0 || a.contentLength == size)) return std::nullopt;
    if (a.status == 200) return Result{Outcome::restart, Cause::serverFileChangedSize};
    return Result{Outcome::abort, Status::failure(Cause::unexpectedAnswer, a.statusLine)};
  }
  if (a.status == 206) {
    if (!a.hasContentRange || a.rangeFrom < 0) {
      return Result{Outcome::abort, Cause::noUsableContentRange};
    }
    if (a.rangeTotal != size) return Result{Outcome::restart, Cause::serverFileChangedSize};
    if (namesOtherVersion(a, m_task.version())) {
      return Result{Outcome::restart, Cause::serverFileChangedValidator};
    }
    if (a.rangeFrom != r.from || (r.end >= 0 && a.rangeTo != r.end - 1)) {
      return Result{Outcome::abort, Status::failure(Cause::otherBytesAnswered,
                                                    "bytes " + std::to_string(a.rangeFrom) + "-" +
                                                        std::to_string(a.rangeTo) + " instead of " +
                                                        rangeText(r.from, r.end))};
    }
    return std::nullopt;
  }
  if (a.status == 200 && r.from == 0 && !r.ifRange && a.contentLength == size &&
      !namesOtherVersion(a, m_task.version())) {
    return std::nullopt;
  }
  // The whole file for an If-Range that its own validators show to be the same
  // version: the server would not take the validator as proof (a Last-Modified less
  // than a second old, or a weak ETag). The range is asked again without If-Range;
  // the ranged answer's size and validators still show a change.
  if (a.status == 200 && r.ifRange && a.contentLength == size &&
      (!a.etag.empty() || !a.lastModified.empty()) && !namesOtherVersion(a, m_task.version())) {
    return Result{Outcome::reask, Cause::ifRangeNotTaken};
  }
  if (a.status == 200 || a.status == 416) {
    return Result{Outcome::restart, Cause::serverFileChanged};
  }
  return Result{Outcome::abort, Status::failure(Cause::unexpectedAnswer, a.statusLine)};
}

void Connection::setVerdict(Outcome outcome, Status why) {
  if (!m_verdict) m_verdict = Result{outcome, std::move(why)};
}

void Connection::flush() {
  if (m_blockUsed == 0 || !m_range) {
    m_blockUsed = 0;
    return;
  }
  const Status written =
      m_task.writeBlock(m_range->index, m_id, m_block.get(), m_blockUsed, m_blockOffset);
  if (written) {
    m_written += static_cast<std::int64_t>(m_blockUsed);
  } else if (!givenUp(written)) {
    // A write failure outranks every other verdict.
    m_verdict = Result{Outcome::fatal, written};
  } else {
    setVerdict(Outcome::lost, written);
  }
  m_blockOffset += static_cast<std::int64_t>(m_blockUsed);
  m_blockUsed = 0;
}

std::size_t Connection::onBody(const char* data, std::size_t size) {
  m_lastActivity = m_clock.now();
  if (m_task.speedLimitPerConnection() > 0 && m_lastActivity < paceDue()) {
    m_paused = true;  // libcurl keeps these bytes and hands them over again
    return CURL_WRITEFUNC_PAUSE;
  }
  const std::size_t whole = size;
  m_received += static_cast<std::int64_t>(size);
  m_task.countReceived(static_cast<std::int64_t>(size));
  if (!m_checked) {
    if (auto problem = checkAnswer()) {
      m_verdict = problem;
      return 0;
    }
  }
  if (m_proofAt < m_proof.size()) {
    const std::size_t n = std::min(size, m_proof.size() - m_proofAt);
    if (std::memcmp(m_proof.data() + m_proofAt, data, n) != 0) {
      setVerdict(Outcome::restart, reason::notTheServersBytes);
      return 0;
    }
    m_proofAt += n;
    if (m_proofAt == m_proof.size()) m_task.map().markProven(m_range->index, m_id);
    if (n == size) return whole;
    data += n;
    size -= n;
  }
  const std::int64_t allowed =
      m_task.map().reserve(m_range->index, m_id, static_cast<std::int64_t>(size));
  const std::size_t take = static_cast<std::size_t>(allowed);
  if (take > 0) {
    if (m_blockUsed + take > kBlockSize) flush();
    if (m_blockUsed == 0 && take >= kDirectWrite) {
      // Large pieces go straight to the file without a copy.
      const Status written = m_task.writeBlock(m_range->index, m_id, data, take, m_blockOffset);
      if (written) {
        m_written += allowed;
      } else {
        m_verdict = Result{givenUp(written) ? Outcome::lost : Outcome::fatal, written};
      }
      m_blockOffset += allowed;
    } else {
      if (m_blockUsed == 0) m_blockSince = m_lastActivity;
      std::memcpy(m_block.get() + m_blockUsed, data, take);
      m_blockUsed += take;
      if (m_blockUsed == kBlockSize) flush();
    }
    if (m_verdict) return 0;
  }
  if (take < size || (take > 0 && rangeEndsBeforeAnswer())) {
    flush();
    // The range ended here (it may have been shortened by a takeover) or is gone.
    setVerdict(m_task.map().finished(m_range->index) ? Outcome::rangeDone : Outcome::lost, {});
    return 0;
  }
  return whole;
}

// True when the range is fully received but the answer goes on past it (an
// open-ended first request, or a range shortened by a takeover): the transfer is
// cut off now rather than when the next byte comes, which a throttling server
// may send only much later.
bool Connection::rangeEndsBeforeAnswer() const {
  const auto now = m_task.map().slice(m_range->index, m_id);
  if (!now || now->end < 0 || now->from < now->end) return false;
  return m_request.end < 0 || m_request.end > now->end;
}

bool Connection::onHeader(const char* data, std::size_t size) {
  m_lastActivity = m_clock.now();
  const std::string_view line(data, size);
  // Each answer of a redirect chain has a head of its own.
  if (line.starts_with("HTTP/")) m_headBytes = 0;
  m_headBytes += size;
  if (m_headBytes > kMostAnswerHeadBytes) {
    setVerdict(Outcome::fatal, Cause::headersTooLarge);
    return false;
  }
  m_answer.takeLine(line);
  return true;
}

std::size_t Connection::bodyThunk(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Connection*>(self)->onBody(data, size * count);
}

std::size_t Connection::headerThunk(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Connection*>(self)->onHeader(data, size * count) ? size * count : 0;
}

}  // namespace mvgrab::engine
