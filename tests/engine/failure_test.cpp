#include "engine/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/failure_causes.h"

namespace mvgrab::engine {
namespace {

using namespace std::chrono_literals;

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
      {CURLE_TOO_MANY_REDIRECTS, 0, false, "too many redirects"},
      {CURLE_PEER_FAILED_VERIFICATION, 0, false, "secure connection failed"},
      {CURLE_SEND_ERROR, EIO, true, curl_easy_strerror(CURLE_SEND_ERROR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const Failure failure = transferFailure(c.code, c.osErrno);
    EXPECT_EQ(failure.passing, c.passing);
    EXPECT_EQ(failure.reason, c.reason);
  }
}

// The words the window and the log show for the engine's and the web layer's causes.
TEST(FailureTest, CausesInChineseWords) {
  const struct {
    std::string reason;
    std::string words;
  } cases[] = {
      {"connection refused", "连接被拒绝"},
      {"host not found", "找不到主机"},
      {"host unreachable", "无法到达主机"},
      {"cannot connect", "无法连接"},
      {"timed out", "超时"},
      {"not the same file (text/html answer on resume)", "服务器返回的不是同一个文件"},
      {"disk write failed: input/output error", "磁盘写入失败：磁盘读写出错"},
      {"disk write failed: disk full", "磁盘写入失败：磁盘已满"},
      {"compressed answer", "服务器返回了压缩数据"},
      {"HTTP 404", "HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(causes::inWords(c.reason), c.words);
  }
}

TEST(FailureTest, OnlySomeStatusesMayPass) {
  for (long status : {408L, 429L, 500L, 502L, 503L, 504L}) {
    EXPECT_TRUE(statusFailure(status).passing) << status;
  }
  for (long status : {400L, 401L, 403L, 404L, 410L, 451L}) {
    EXPECT_FALSE(statusFailure(status).passing) << status;
  }
  EXPECT_EQ(statusFailure(404).reason, "HTTP 404");
}

TEST(FailureTest, LocalFileFailuresInShortWords) {
  EXPECT_EQ(fileFailureReason(ENOSPC), "disk full");
  EXPECT_EQ(fileFailureReason(EDQUOT), "disk full");
  EXPECT_EQ(fileFailureReason(EFBIG), "disk full");
  EXPECT_EQ(fileFailureReason(EACCES), "folder not writable");
  EXPECT_EQ(fileFailureReason(EROFS), "folder not writable");
  EXPECT_EQ(fileFailureReason(EIO), "input/output error");
  EXPECT_EQ(fileFailureReason(ENAMETOOLONG), std::strerror(ENAMETOOLONG));
}

}  // namespace
}  // namespace mvgrab::engine
