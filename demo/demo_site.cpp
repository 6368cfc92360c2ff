// A small stand-in for the MV site on 127.0.0.1, so a newcomer can watch MVGrab do
// its whole job without the real site: MV pages with Chinese and Korean titles, a
// playlist of a dozen videos, an artist with three listing pages, and real files of
// a few MB each served with Range support. The files come at about 1 MB/s per
// connection, so the progress, the speed and a stop and resume can be watched.
//
// Prints "port=<n>" and the three addresses to paste, then serves until it gets
// SIGINT or SIGTERM.

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/fake_site.h"
#include "support/test_http_server.h"

namespace {

using mvgrab::testing::FakeSite;
using mvgrab::testing::TestHttpServer;

constexpr std::int64_t kBytesPerSecond = 1024 * 1024;  // per connection

// Bytes that look like a video file: a header and a pseudo-random body of `size` bytes.
std::string sampleFile(const std::string& name, std::size_t size) {
  std::string bytes = "FLV\x01\x05 demo file " + name + "\n";
  std::mt19937 random(static_cast<std::uint32_t>(std::hash<std::string>{}(name)));
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random()));
  bytes.resize(size);
  return bytes;
}

// The path a file is served at; the server matches it whatever the query.
std::string filePath(const std::string& id, const std::string& key) {
  return "/files/" + id + "/" + key + ".flv";
}

// A video-info answer listing one address per key on the file server, each on a
// host name that begins with the key and followed later by "&".
std::string videoInfo(const std::string& id, const std::vector<const char*>& keys, int filePort) {
  std::string answer =
      R"({"result":"success","videoInfo":{"videoId":")" + id + R"(","videoUrlModels":[)";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) answer += ",";
    answer += R"({"qualityLevel":")" + std::string(keys[i]) + R"(","url":"http://)" + keys[i] +
              ".localhost:" + std::to_string(filePort) + filePath(id, keys[i]) + "?sc=" + id +
              keys[i] + R"(&br=800&t=1"})";
  }
  return answer + "]}}";
}

struct Sample {
  const char* id;
  const char* title;
  std::vector<const char*> keys;
};

// Keys a video offers decide which qualities it shows: "hc" standard, "hd" high,
// "he" super-high, "flv" the fallback file.
const Sample kSamples[] = {
    {"1001", "周杰伦 - 晴天", {"hc", "hd", "he"}},
    {"1002", "邓丽君 - 月亮代表我的心", {"hc", "hd"}},
    {"1003", "아이유 - 좋은 날", {"hc", "he"}},
    {"1004", "少女时代 - Gee (소녀시대)", {"hd", "he"}},
    {"1005", "王菲 - 红豆", {"hc"}},
    {"1006", "BIGBANG - 거짓말", {"hc", "hd", "he"}},
    {"1007", "五月天 - 倔强", {"hd"}},
    {"1008", "陈奕迅 - 十年", {"hc", "he"}},
    {"1009", "林俊杰 - 江南", {"flv"}},
    {"1010", "EXO - 으르렁 (咆哮)", {"hc", "hd", "he"}},
    {"1011", "张学友 - 吻别", {"hc", "hd"}},
    {"1012", "TWICE - CHEER UP", {"he"}},
};

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

}  // namespace

int main() {
  FakeSite site;
  TestHttpServer files;
  std::size_t index = 0;
  std::vector<FakeSite::ListedVideo> all;
  for (const Sample& sample : kSamples) {
    for (const char* key : sample.keys) {
      std::size_t size = (2 + index % 3) * 1024 * 1024 + index * 4099;
      std::string bytes = sampleFile(std::string(sample.id) + key, size);
      const std::string path = filePath(sample.id, key);
      files.setFile(path, {bytes.begin(), bytes.end()});
      files.setBehaviour(path, {.bytesPerSecond = kBytesPerSecond});
    }
    // Half the pages in UTF-8 with a charset, half in GBK without one.
    site.addVideo(sample.id, sample.title, {},
                  index % 2 ? FakeSite::Encoding::Gbk : FakeSite::Encoding::Utf8);
    site.setVideoInfo(sample.id, videoInfo(sample.id, sample.keys, files.port()));
    all.push_back({sample.id, ""});
    ++index;
  }
  std::string playlist = site.addPlaylist("demo-hits", all);
  std::string fanClub = site.addFanClub("demo-artist", {{all.begin(), all.begin() + 4},
                                                        {all.begin() + 4, all.begin() + 8},
                                                        {all.begin() + 8, all.end()}});

  std::printf("port=%d\n", site.port());
  std::printf("MV address:        %s\n", site.address("/video/1001").c_str());
  std::printf("playlist address:  %s\n", playlist.c_str());
  std::printf("fan-club address:  %s\n", fanClub.c_str());
  std::fflush(stdout);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  while (!g_stop) sigsuspend(&none);
  return 0;
}
