/*
 * Tests how failures are named. transferFailure turns a libcurl code plus the OS errno into a
 * Failure whose passing flag and cause are checked. statusFailure does the same for HTTP statuses,
 * and fileFailure does it for local file errnos. Causes are read both as short English reasons and
 * as Chinese words.
 */
#include "engine/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace mvgrab::engine {
namespace {

using namespace std::chrono_literals;

// The errno refines the libcurl code: CURLE_COULDNT_CONNECT becomes refused, unreachable, timed
// out, or plain "cannot connect" with errno 0. A pairing without its own wording falls back to
// curl_easy_strerror. passing is true for the network faults and false for redirect loops and
// untrusted certificates.
TEST(FailureTest, TransferFailuresInShortWords) {
  const struct {
    CURLcode code;
    long osErrno;
    bool passing;
    std::string reason;
  } cases[] = {
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, true, "connection refused"},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, true, "host unreachable"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, true, "host not found"},
      {CURLE_OPERATION_TIMEDOUT, 0, true, "timed out"},
      {CURLE_RECV_ERROR, ECONNRESET, true, "connection reset"},
      {CURLE_PARTIAL_FILE, 0, true, "the answer ended early"},
      {CURLE_COULDNT_CONNECT, ETIMEDOUT, true, "timed out"},
      {CURLE_COULDNT_CONNECT, 0, true, "cannot connect"},
      {CURLE_TOO_MANY_REDIRECTS, 0, false, "too many redirects (a redirect loop)"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, false, "the server's certificate is not trusted"},
      {CURLE_SEND_ERROR, EIO, true, curl_easy_strerror(CURLE_SEND_ERROR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const Failure failure = transferFailure(c.code, c.osErrno);
    EXPECT_EQ(failure.passing, c.passing);
    EXPECT_EQ(failure.cause.reason(), c.reason);
  }
}

// The words the window and the log show for the engine's and the web layer's causes.
TEST(FailureTest, CausesInChineseWords) {
  // Status::because nests a file cause under diskWriteFailed, and both the reason and the words
  // join the two with a colon.
  const struct {
    Status cause;
    std::string reason;
    std::string words;
  } cases[] = {
      {Cause::connectionRefused, "connection refused", "连接被拒绝"},
      {Cause::hostNotFound, "host not found", "找不到主机"},
      {Cause::hostUnreachable, "host unreachable", "无法到达主机"},
      {Cause::cannotConnect, "cannot connect", "无法连接"},
      {Cause::timedOut, "timed out", "超时"},
      {notTheSameFile("text/html", true), "not the same file (text/html answer on resume)",
       "服务器返回的不是同一个文件"},
      {Status::because(Cause::diskWriteFailed, fileFailure(EIO)),
       "disk write failed: input/output error", "磁盘写入失败：磁盘读写出错"},
      {Status::because(Cause::diskWriteFailed, fileFailure(ENOSPC)), "disk write failed: disk full",
       "磁盘写入失败：磁盘已满"},
      {Cause::compressedAnswer, "compressed answer", "服务器返回了压缩数据"},
      {statusFailure(404).cause, "HTTP 404", "HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(c.cause.reason(), c.reason);
    EXPECT_EQ(c.cause.words(Language::chinese), c.words);
  }
}

// Timeout 408, 429 and the listed 5xx statuses pass; client errors such as 404 do not. The reason
// is "HTTP" plus the number.
TEST(FailureTest, OnlySomeStatusesMayPass) {
  for (long status : {408L, 429L, 500L, 502L, 503L, 504L}) {
    EXPECT_TRUE(statusFailure(status).passing) << status;
  }
  for (long status : {400L, 401L, 403L, 404L, 410L, 451L}) {
    EXPECT_FALSE(statusFailure(status).passing) << status;
  }
  EXPECT_EQ(statusFailure(404).cause.reason(), "HTTP 404");
}

// Quota and file-too-large errnos read as disk full like ENOSPC, and read-only and permission
// errors read as folder not writable. An errno without its own wording uses strerror's text.
TEST(FailureTest, LocalFileFailuresInShortWords) {
  EXPECT_EQ(fileFailure(ENOSPC).reason(), "disk full");
  EXPECT_EQ(fileFailure(EDQUOT).reason(), "disk full");
  EXPECT_EQ(fileFailure(EFBIG).reason(), "disk full");
  EXPECT_EQ(fileFailure(EACCES).reason(), "folder not writable");
  EXPECT_EQ(fileFailure(EROFS).reason(), "folder not writable");
  EXPECT_EQ(fileFailure(EIO).reason(), "input/output error");
  EXPECT_EQ(fileFailure(ENAMETOOLONG).reason(), std::strerror(ENAMETOOLONG));
}

}  // namespace
}  // namespace mvgrab::engine
