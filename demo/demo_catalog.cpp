#include "demo_catalog.h"

#include <cstdint>
#include <random>

namespace mvgrab::demo {
namespace {

// A video-info answer listing one address per key on the file server, each on a
// host name that begins with the key, with a query the site's addresses carry and
// later "&" parameters.
std::string videoInfo(const DemoVideo& video, int filePort) {
  std::string answer = R"({"result":"success","videoInfo":{"videoId":")" + std::string(video.id) +
                       R"(","videoUrlModels":[)";
  for (std::size_t i = 0; i < video.keys.size(); ++i) {
    if (i > 0) answer += ",";
    const std::string key = video.keys[i];
    answer += R"({"qualityLevel":")" + key + R"(","url":"http://)" + key +
              ".localhost:" + std::to_string(filePort) + demoFilePath(video.id, key) +
              "?sc=" + video.id + key + R"(&br=800&t=1"})";
  }
  return answer + "]}}";
}

}  // namespace

const std::vector<DemoVideo>& demoVideos() {
  static const std::vector<DemoVideo> videos = {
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
  return videos;
}

// Bytes that look like a video file: a header naming it and a pseudo-random body.
std::string demoFileBytes(std::size_t index, const std::string& key) {
  const std::string name = std::string(demoVideos().at(index).id) + key;
  const std::size_t size = (2 + index % 3) * 1024 * 1024 + index * 4099;
  std::string bytes = "FLV\x01\x05 demo file " + name + "\n";
  std::mt19937 random(static_cast<std::uint32_t>(std::hash<std::string>{}(name)));
  while (bytes.size() < size) bytes.push_back(static_cast<char>(random()));
  bytes.resize(size);
  return bytes;
}

std::string demoFilePath(const std::string& id, const std::string& key) {
  return "/files/" + id + "/" + key + ".flv";
}

DemoSite::DemoSite(std::int64_t bytesPerSecond) {
  const auto& videos = demoVideos();
  std::vector<testing::FakeSite::ListedVideo> all;
  for (std::size_t index = 0; index < videos.size(); ++index) {
    const DemoVideo& video = videos[index];
    for (const char* key : video.keys) {
      const std::string bytes = demoFileBytes(index, key);
      const std::string path = demoFilePath(video.id, key);
      m_files.setFile(path, {bytes.begin(), bytes.end()});
      m_files.setBehaviour(path, {.bytesPerSecond = bytesPerSecond});
    }
    // Half the pages in UTF-8 with a charset, half in GBK without one.
    m_site.addVideo(
        video.id, video.title, {},
        index % 2 ? testing::FakeSite::Encoding::Gbk : testing::FakeSite::Encoding::Utf8);
    m_site.setVideoInfo(video.id, videoInfo(video, m_files.port()));
    all.push_back({video.id, ""});
  }
  m_playlist = m_site.addPlaylist("demo-hits", all);
  m_fanClub = m_site.addFanClub("demo-artist", {{all.begin(), all.begin() + 4},
                                                {all.begin() + 4, all.begin() + 8},
                                                {all.begin() + 8, all.end()}});
}

}  // namespace mvgrab::demo
