#include "engine/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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
      {CURLE_TOO_MANY_REDIRECTS, 0, false, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)},
      {CURLE_PEER_FAILED_VERIFICATION, 0, false,
       curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)},
      {CURLE_SEND_ERROR, EIO, true, curl_easy_strerror(CURLE_SEND_ERROR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const Failure failure = transferFailure(c.code, c.osErrno);
    EXPECT_EQ(failure.passing, c.passing);
    EXPECT_EQ(failure.reason, c.reason);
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
  EXPECT_EQ(fileFailureReason(EIO), std::strerror(EIO));
}

}  // namespace
}  // namespace mvgrab::engine
