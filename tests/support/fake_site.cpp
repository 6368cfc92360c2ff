#include "support/fake_site.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "text/encoding.h"

namespace mvgrab::testing {
namespace {

constexpr const char* kQualityKeys[] = {"he", "hd", "hc", "flv"};

std::string hexHash(const std::string& bytes) {
  std::ostringstream out;
  out << std::hex << std::hash<std::string>{}(bytes) << bytes.size();
  return out.str();
}

}  // namespace

FakeSite::FakeSite() : m_server(std::make_unique<httplib::Server>()) {
  installHandlers();
  m_port = m_server->bind_to_any_port("127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // stop() only reaches a server that has started listening.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!m_server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeSite::~FakeSite() {
  m_stopping = true;  // ends the answers of endless pages
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string FakeSite::hostAndPort() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string FakeSite::address(const std::string& path) const {
  return "http://" + hostAndPort() + path;
}

void FakeSite::useForResolver() const {
  ::setenv("MVGRAB_VIDEO_HOST", hostAndPort().c_str(), 1);
  ::setenv("MVGRAB_MAIN_HOST", hostAndPort().c_str(), 1);
}

FakeSite::Page FakeSite::makePage(const std::string& utf8Body, Encoding encoding) {
  if (encoding == Encoding::Gbk) return {text::utf8ToCp936(utf8Body), "text/html"};
  return {utf8Body, "text/html; charset=utf-8"};
}

void FakeSite::setPageLocked(const std::string& path, const std::string& body, Encoding encoding) {
  m_pages[path] = makePage(body, encoding);
}

void FakeSite::setPage(const std::string& path, const std::string& body, Encoding encoding) {
  std::lock_guard lock(m_mutex);
  setPageLocked(path, body, encoding);
}

void FakeSite::addVideo(const std::string& id, const std::string& title,
                        const std::map<std::string, std::string>& files, Encoding pageEncoding) {
  std::lock_guard lock(m_mutex);
  m_videos[id] = {title, files};
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n";
  page += "<meta name=\"title\" content=\"" + title + "\"/>\n";
  page += "<meta name=\"description\" content=\"MV " + id + "\"/>\n";
  page += "</head>\n<body>\n<h1>" + title + "</h1>\n</body>\n</html>\n";
  setPageLocked("/video/" + id, page, pageEncoding);
}

std::string FakeSite::filePath(const std::string& id, const std::string& key) {
  return "/files/" + id + "/" + key + ".flv";
}

std::string FakeSite::fileUrl(const std::string& id, const std::string& key) const {
  return "http://" + key + ".localhost:" + std::to_string(m_port) + filePath(id, key) +
         "?sc=" + id + key;
}

std::string FakeSite::videoInfoAnswer(const std::string& id, const Video& video) const {
  std::string answer =
      "{\"result\":\"success\",\"videoInfo\":{\"videoId\":\"" + id + "\",\"videoUrlModels\":[";
  bool first = true;
  for (const char* key : kQualityKeys) {
    if (video.files.count(key) == 0) continue;
    if (!first) answer += ",";
    first = false;
    answer += "{\"qualityLevel\":\"" + std::string(key) + "\",\"url\":\"" + fileUrl(id, key) +
              "&br=800&t=1\"}";
  }
  return answer + "]}}";
}

void FakeSite::setVideoPage(const std::string& id, const std::string& body, Encoding encoding) {
  setPage("/video/" + id, body, encoding);
}

void FakeSite::setVideoInfo(const std::string& id, const std::string& bytes) {
  std::lock_guard lock(m_mutex);
  m_infos[id] = bytes;
}

std::string FakeSite::listedTitle(const ListedVideo& video) const {
  if (!video.title.empty()) return video.title;
  const auto it = m_videos.find(video.id);
  return it != m_videos.end() ? it->second.title : video.id;
}

std::string FakeSite::addPlaylist(const std::string& name, const std::vector<ListedVideo>& videos,
                                  Encoding encoding) {
  std::lock_guard lock(m_mutex);
  // The id is the last thing on its line with a digit: the title goes on the next one.
  std::string body = "<html>\n<body>\n<ul class=\"playlist\">\n";
  for (size_t i = 0; i < videos.size(); ++i) {
    body += "<li class=\"vitem\" data-index=\"" + std::to_string(i) + "\" data-id=" + videos[i].id +
            ">\n<span class=\"title\">" + listedTitle(videos[i]) + "</span></li>\n";
  }
  body += "</ul>\n</body>\n</html>\n";
  const std::string path = "/playlist/" + name;
  setPageLocked(path, body, encoding);
  return address(path);
}

std::string FakeSite::addFanClub(const std::string& name,
                                 const std::vector<std::vector<ListedVideo>>& listingPages,
                                 Encoding encoding, const std::string& countText) {
  std::lock_guard lock(m_mutex);
  const std::string base = "/fanclub/mv-all/" + name + "/";
  const std::string count = countText.empty() ? std::to_string(listingPages.size()) : countText;
  std::string first = "<html>\n<body>\n<div class=\"artist\">" + name + "</div>\n";
  first += "<div class=\"pager\"><span>共" + count + "页</span></div>\n</body>\n</html>\n";
  setPageLocked(base, first, encoding);
  for (size_t page = 0; page < listingPages.size(); ++page) {
    std::string body = "<html>\n<body>\n<ul class=\"mv-list\">\n";
    for (const ListedVideo& video : listingPages[page]) {
      body += "<li><a title=\"" + listedTitle(video) + "\" href=\"/video/" + video.id +
              "\"><img src=\"/img/" + video.id + ".jpg\"/></a></li>\n";
    }
    body += "</ul>\n</body>\n</html>\n";
    setPageLocked(base + "toNew/" + std::to_string(page + 1), body, encoding);
  }
  return address(base);
}

std::vector<FakeSite::Request> FakeSite::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

int FakeSite::requestCount(const std::string& prefix) const {
  std::lock_guard lock(m_mutex);
  int count = 0;
  for (const Request& request : m_requests) {
    if (request.target.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

void FakeSite::clearRequests() {
  std::lock_guard lock(m_mutex);
  m_requests.clear();
}

void FakeSite::setDelay(const std::string& prefix, std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_delays[prefix] = delay;
}

std::chrono::milliseconds FakeSite::delayFor(const std::string& target) const {
  std::chrono::milliseconds delay{0};
  for (const auto& [prefix, value] : m_delays) {
    if (target.rfind(prefix, 0) == 0) delay = std::max(delay, value);
  }
  return delay;
}

void FakeSite::setDrippingPage(const std::string& path, const std::string& head,
                               std::chrono::milliseconds interval) {
  std::lock_guard lock(m_mutex);
  m_endless[path] = {head, std::max(interval, std::chrono::milliseconds(1))};
}

void FakeSite::setEndlessPage(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_endless[path] = {"", std::chrono::milliseconds(0)};
}

bool FakeSite::sendEndless(const EndlessPage& page, std::size_t offset,
                           httplib::DataSink& sink) const {
  if (m_stopping || !sink.is_writable()) return false;
  if (offset == 0 && !page.head.empty()) return sink.write(page.head.data(), page.head.size());
  if (page.interval.count() == 0) {
    static const std::string chunk(64 * 1024, 'x');
    return sink.write(chunk.data(), chunk.size());
  }
  // Sleeps in short steps so a stopping site is not held up.
  const auto due = std::chrono::steady_clock::now() + page.interval;
  while (std::chrono::steady_clock::now() < due) {
    if (m_stopping) return false;
    std::this_thread::sleep_for(std::min(page.interval, std::chrono::milliseconds(10)));
  }
  return sink.write(" ", 1);
}

void FakeSite::installHandlers() {
  m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const int atOnce = ++m_atOnce;
    for (int most = m_mostAtOnce;
         atOnce > most && !m_mostAtOnce.compare_exchange_weak(most, atOnce);) {
    }
    struct Leaving {
      std::atomic<int>& count;
      ~Leaving() { --count; }
    } leaving{m_atOnce};

    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(
          {req.method, req.target, req.get_header_value("Host"), req.get_header_value("Range")});
      delay = delayFor(req.target);
    }
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(m_mutex);

    if (const auto endless = m_endless.find(req.path); endless != m_endless.end()) {
      res.set_chunked_content_provider(
          "text/html", [this, page = endless->second](std::size_t offset, httplib::DataSink& sink) {
            return sendEndless(page, offset, sink);
          });
      return;
    }

    if (req.path == "/insite/get-video-info") {
      const std::string id = req.get_param_value("videoId");
      if (const auto info = m_infos.find(id); info != m_infos.end()) {
        res.set_content(info->second, "text/plain");
      } else if (const auto video = m_videos.find(id); video != m_videos.end()) {
        res.set_content(videoInfoAnswer(id, video->second), "text/plain");
      } else {
        res.set_content("{\"result\":\"failed\"}", "text/plain");
      }
      return;
    }
    for (const auto& [id, video] : m_videos) {
      for (const auto& [key, bytes] : video.files) {
        if (req.path != filePath(id, key)) continue;
        // cpp-httplib answers a Range request with 206 and its Content-Range itself.
        res.set_header("ETag", "\"" + hexHash(bytes) + "\"");
        res.set_header("Accept-Ranges", "bytes");
        res.set_content(bytes, "video/x-flv");
        return;
      }
    }
    if (const auto page = m_pages.find(req.path); page != m_pages.end()) {
      res.set_content(page->second.body, page->second.contentType.c_str());
      return;
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
}

}  // namespace mvgrab::testing
