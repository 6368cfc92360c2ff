#pragma once
// The stand-in for the MV site that scripts/demo starts: MV pages with Chinese and
// Korean titles, a playlist of a dozen videos, an artist with three listing pages,
// and real files of a few MB each, served with Range support at about 1 MB/s per
// connection so the progress, the speed and a stop and resume can be watched.

#include <cstddef>
#include <string>
#include <vector>

#include "support/fake_site.h"
#include "support/test_http_server.h"

namespace mvgrab::demo {

struct DemoVideo {
  const char* id;
  const char* title;              // UTF-8
  std::vector<const char*> keys;  // "hc" standard, "hd" high, "he" super-high, "flv" fallback
};

const std::vector<DemoVideo>& demoVideos();
// The bytes of the file of `key` of the video at `index` of demoVideos().
std::string demoFileBytes(std::size_t index, const std::string& key);
// The path a file is served at; its advertised address adds a query to it.
std::string demoFilePath(const std::string& id, const std::string& key);

// Serves every page and file of the catalogue until destroyed.
class DemoSite {
 public:
  explicit DemoSite(std::int64_t bytesPerSecond = 1024 * 1024);

  testing::FakeSite& site() { return m_site; }
  std::string mvAddress() const { return m_site.address("/video/1001"); }
  const std::string& playlistAddress() const { return m_playlist; }
  const std::string& fanClubAddress() const { return m_fanClub; }

 private:
  testing::FakeSite m_site;
  testing::TestHttpServer m_files;
  std::string m_playlist;
  std::string m_fanClub;
};

}  // namespace mvgrab::demo
