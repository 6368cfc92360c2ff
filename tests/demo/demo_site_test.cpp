// The demo a newcomer runs: the demo site started as scripts/demo starts it, and
// every file address its video-info answers advertise fetched with a Range request,
// which must answer 206 with the file's own bytes.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "demo_catalog.h"

extern char** environ;

namespace mvgrab::demo {
namespace {

// The demo site as a child process; its port read from the line it prints first.
class DemoSiteProcess {
 public:
  DemoSiteProcess() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(MVGRAB_DEMO_SITE), nullptr};
    if (posix_spawn(&m_pid, MVGRAB_DEMO_SITE, &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    m_out = out[0];
  }
  ~DemoSiteProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }

  // The port the site printed, or 0 when it printed none within the time given.
  int port(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string seen;
    while (std::chrono::steady_clock::now() < until) {
      pollfd fd{m_out, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(m_out, buffer, sizeof buffer);
      if (n <= 0) return 0;
      seen.append(buffer, static_cast<std::size_t>(n));
      const auto line = seen.find('\n');
      if (line != std::string::npos && seen.rfind("port=", 0) == 0) {
        return std::stoi(seen.substr(5, line - 5));
      }
    }
    return 0;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

struct Answer {
  long status = 0;
  std::string body;
};

Answer get(const std::string& address, const std::string& range = {}) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_easy_cleanup(curl);
  return answer;
}

// The file addresses of a video-info answer, up to the query's first "&" as the
// program cuts them.
std::vector<std::string> advertisedAddresses(const std::string& videoInfo) {
  std::vector<std::string> addresses;
  const std::string marker = R"("url":")";
  for (auto at = videoInfo.find(marker); at != std::string::npos;
       at = videoInfo.find(marker, at + 1)) {
    const auto start = at + marker.size();
    addresses.push_back(videoInfo.substr(start, videoInfo.find_first_of("&\"", start) - start));
  }
  return addresses;
}

TEST(DemoSiteTest, EveryAdvertisedFileAnswersARangeWithItsOwnBytes) {
  DemoSiteProcess process;
  const int port = process.port(std::chrono::seconds(20));
  ASSERT_GT(port, 0) << "the demo site printed no port";
  const std::string site = "http://127.0.0.1:" + std::to_string(port);

  const auto& videos = demoVideos();
  for (std::size_t index = 0; index < videos.size(); ++index) {
    const DemoVideo& video = videos[index];
    SCOPED_TRACE(video.id);
    const Answer page = get(site + "/video/" + video.id);
    EXPECT_EQ(page.status, 200);
    const Answer info = get(site + "/insite/get-video-info?flex=true&videoId=" + video.id);
    ASSERT_EQ(info.status, 200);
    const std::vector<std::string> addresses = advertisedAddresses(info.body);
    ASSERT_EQ(addresses.size(), video.keys.size());
    for (std::size_t k = 0; k < addresses.size(); ++k) {
      SCOPED_TRACE(addresses[k]);
      const std::string bytes = demoFileBytes(index, video.keys[k]);
      // The file's head, which names it, and a piece of its end.
      const std::size_t tail = bytes.size() - 3000;
      const struct { std::size_t from, length; } pieces[] = {{0, 64}, {tail, 3000}};
      for (const auto& piece : pieces) {
        const Answer answer = get(addresses[k], std::to_string(piece.from) + "-" +
                                                    std::to_string(piece.from + piece.length - 1));
        EXPECT_EQ(answer.status, 206);
        EXPECT_TRUE(answer.body == bytes.substr(piece.from, piece.length))
            << "bytes " << piece.from << "+" << piece.length << " differ";
      }
    }
  }
}

}  // namespace
}  // namespace mvgrab::demo
