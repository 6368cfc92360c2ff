/*
 * Serves requests from an in-memory site: video pages, a video-info answer, playlist and fan-club
 * listing pages, and the video files themselves, all held in maps under m_mutex. Every request
 * reaches answer(), which picks the content by path through contentAnswer and then adds any
 * configured delay. Setup methods fill the maps. Expiring addresses, refusing files, replacing
 * files and setting a file rate change how later file requests are answered. The embedded server
 * records requests, so tests can count those under a prefix.
 */
#include "support/fake_site.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "text/encoding.h"

namespace mvgrab::testing {
namespace {

// The order in which videoInfoAnswer lists files (he, hd, hc, flv), whatever the order of the
// files map.
constexpr const char* kQualityKeys[] = {"he", "hd", "hc", "flv"};

// The status defaults to 200, and contentType becomes the Content-Type header.
Answer withBody(std::string body, std::string contentType, int status = 200) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.header("Content-Type", std::move(contentType));
  return answer;
}

}  // namespace

FakeSite::FakeSite() {
  // A single handler covers every path, so all routing happens in contentAnswer.
  m_server.handlePrefix("/", [this](const RecordedRequest& request) { return answer(request); });
}

std::string FakeSite::hostAndPort() const { return "127.0.0.1:" + std::to_string(port()); }

std::string FakeSite::address(const std::string& path) const {
  return "http://" + hostAndPort() + path;
}

void FakeSite::useForResolver() const {
  ::setenv("MVGRAB_VIDEO_HOST", hostAndPort().c_str(), 1);
  ::setenv("MVGRAB_MAIN_HOST", hostAndPort().c_str(), 1);
}

FakeSite::Page FakeSite::makePage(const std::string& utf8Body, Encoding encoding) {
  // GBK bodies are converted from UTF-8 and carry no charset in their Content-Type; UTF-8 bodies
  // name theirs.
  if (encoding == Encoding::Gbk) return {text::utf8ToCp936(utf8Body), "text/html"};
  return {utf8Body, "text/html; charset=utf-8"};
}

// The caller must already hold m_mutex.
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
  // operator[] keeps fields already set for this id, such as a token from expireFileAddresses.
  Video& video = m_videos[id];
  video.title = title;
  video.files = files;
  std::string page = "<!DOCTYPE html>\n<html>\n<head>\n";
  // The title is inserted unescaped, so any quote in it lands in the attribute as it is.
  page += "<meta name=\"title\" content=\"" + title + "\"/>\n";
  page += "<meta name=\"description\" content=\"MV " + id + "\"/>\n";
  page += "</head>\n<body>\n<h1>" + title + "</h1>\n</body>\n</html>\n";
  setPageLocked("/video/" + id, page, pageEncoding);
}

// For example, id s1 and key hc give /files/s1/hc.flv.
std::string FakeSite::filePath(const std::string& id, const std::string& key) {
  return "/files/" + id + "/" + key + ".flv";
}

namespace {
// The query value that signs a file address: the id and key, then the token when
// the video has one.
std::string signature(const std::string& id, const std::string& key, int token) {
  // For example, id s1, key hd and token 2 give s1hdt2; token 0 gives s1hd.
  return id + key + (token > 0 ? "t" + std::to_string(token) : std::string());
}
}  // namespace

std::string FakeSite::fileUrl(const std::string& id, const std::string& key) const {
  std::lock_guard lock(m_mutex);
  return fileUrlLocked(id, key);
}

std::string FakeSite::fileUrlLocked(const std::string& id, const std::string& key) const {
  const auto video = m_videos.find(id);
  // An id with no video signs with token 0.
  const int token = video == m_videos.end() ? 0 : video->second.token;
  return "http://" + key + ".localhost:" + std::to_string(port()) + filePath(id, key) +
         "?sc=" + signature(id, key, token);
}

void FakeSite::expireFileAddresses(const std::string& id, int status) {
  std::lock_guard lock(m_mutex);
  Video& video = m_videos[id];
  // Bumping the token changes the signature, so addresses handed out earlier no longer match and
  // get expiredStatus.
  ++video.token;
  video.expiredStatus = status;
}

void FakeSite::refuseFiles(const std::string& id, int status) {
  std::lock_guard lock(m_mutex);
  // A refusedStatus above 0 makes every file of the video answer with that status.
  m_videos[id].refusedStatus = status;
}

void FakeSite::replaceFile(const std::string& id, const std::string& key,
                           const std::string& bytes) {
  std::lock_guard lock(m_mutex);
  Video& video = m_videos[id];
  video.files[key] = bytes;
  // Versions count from an implicit 1, so the first replacement gives 2 and the next gives 3.
  video.versions[key] = (video.versions.count(key) ? video.versions[key] : 1) + 1;
}

std::string FakeSite::videoInfoAnswer(const std::string& id, const Video& video) const {
  std::string answer =
      "{\"result\":\"success\",\"videoInfo\":{\"videoId\":\"" + id + "\",\"videoUrlModels\":[";
  bool first = true;
  // One entry for each present key, in kQualityKeys order. Each url gets &br=800&t=1 appended, so
  // every address is followed by an ampersand.
  for (const char* key : kQualityKeys) {
    if (video.files.count(key) == 0) continue;
    if (!first) answer += ",";
    first = false;
    answer += "{\"qualityLevel\":\"" + std::string(key) + "\",\"url\":\"" + fileUrlLocked(id, key) +
              "&br=800&t=1\"}";
  }
  return answer + "]}}";
}

void FakeSite::setVideoPage(const std::string& id, const std::string& body, Encoding encoding) {
  setPage("/video/" + id, body, encoding);
}

void FakeSite::setVideoInfo(const std::string& id, const std::string& bytes) {
  std::lock_guard lock(m_mutex);
  // A set answer takes precedence over the generated one for this id.
  m_infos[id] = bytes;
}

std::string FakeSite::listedTitle(const ListedVideo& video) const {
  // An explicit title wins, then the registered video's title, then the id itself. The caller
  // holds m_mutex.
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
  // A non-empty countText is shown instead of the number of listing pages.
  const std::string count = countText.empty() ? std::to_string(listingPages.size()) : countText;
  std::string first = "<html>\n<body>\n<div class=\"artist\">" + name + "</div>\n";
  first += "<div class=\"pager\"><span>共" + count + "页</span></div>\n</body>\n</html>\n";
  setPageLocked(base + "index", first, encoding);
  // The bare folder path is served only when serveArtistFolders(true) was called before.
  if (m_artistFolders) setPageLocked(base, first, encoding);
  for (size_t page = 0; page < listingPages.size(); ++page) {
    std::string body = "<html>\n<body>\n<ul class=\"mv-list\">\n";
    for (const ListedVideo& video : listingPages[page]) {
      body += "<li><a title=\"" + listedTitle(video) + "\" href=\"/video/" + video.id +
              "\"><img src=\"/img/" + video.id + ".jpg\"/></a></li>\n";
    }
    body += "</ul>\n</body>\n</html>\n";
    // Listing pages are numbered from 1 under toNew/.
    setPageLocked(base + "toNew/" + std::to_string(page + 1), body, encoding);
  }
  return address(base + "index");
}

void FakeSite::serveArtistFolders(bool served) {
  std::lock_guard lock(m_mutex);
  m_artistFolders = served;
}

std::vector<FakeSite::Request> FakeSite::requests() const {
  std::vector<Request> requests;
  for (const RecordedRequest& request : m_server.requests()) {
    requests.push_back({request.method, request.target, request.headerValue("Host"),
                        request.headerValue("Range")});
  }
  return requests;
}

int FakeSite::requestCount(const std::string& prefix) const {
  int count = 0;
  for (const RecordedRequest& request : m_server.requests()) {
    if (request.target.starts_with(prefix)) ++count;
  }
  return count;
}

// Delegates to the server's resetCounts; tests call it before the step whose requests they count.
void FakeSite::clearRequests() { m_server.resetCounts(); }

void FakeSite::setFileRate(std::int64_t bytesPerSecond) {
  std::lock_guard lock(m_mutex);
  m_fileRate = bytesPerSecond;
}

void FakeSite::setDelay(const std::string& prefix, std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_delays[prefix] = delay;
}

std::chrono::milliseconds FakeSite::delayFor(const std::string& target) const {
  std::chrono::milliseconds delay{0};
  for (const auto& [prefix, value] : m_delays) {
    // The longest delay among matching prefixes wins; for example, / at 10 ms and /video/ at 50 ms
    // give 50 ms for /video/x.
    if (target.rfind(prefix, 0) == 0) delay = std::max(delay, value);
  }
  return delay;
}

void FakeSite::setDrippingPage(const std::string& path, const std::string& head,
                               std::chrono::milliseconds interval) {
  std::lock_guard lock(m_mutex);
  // The interval is kept at 1 ms or more, whereas setEndlessPage stores 0.
  m_endless[path] = {head, std::max(interval, std::chrono::milliseconds(1))};
}

void FakeSite::setEndlessPage(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_endless[path] = {"", std::chrono::milliseconds(0)};
}

Answer FakeSite::answer(const RecordedRequest& request) const {
  std::lock_guard lock(m_mutex);
  Answer answer = contentAnswer(request);
  answer.delay = delayFor(request.target);
  return answer;
}

Answer FakeSite::contentAnswer(const RecordedRequest& request) const {
  const std::string path = request.path();
  // Endless and dripping paths are checked first, so they override a page or a file at the same
  // path.
  if (const auto endless = m_endless.find(path); endless != m_endless.end()) {
    Answer answer = withBody(endless->second.head, "text/html");
    answer.endless = true;
    answer.endlessEvery = endless->second.interval;
    return answer;
  }
  if (path == "/insite/get-video-info") {
    const std::string id = request.queryValue("videoId");
    // A set answer wins over a generated one; an unknown id gets a failure body, still with status
    // 200.
    if (const auto info = m_infos.find(id); info != m_infos.end()) {
      return withBody(info->second, "text/plain");
    }
    if (const auto video = m_videos.find(id); video != m_videos.end()) {
      return withBody(videoInfoAnswer(id, video->second), "text/plain");
    }
    return withBody("{\"result\":\"failed\"}", "text/plain");
  }
  // Files are found by scanning every video's keys, and they are checked before plain pages.
  for (const auto& [id, video] : m_videos) {
    for (const auto& [key, bytes] : video.files) {
      if (path == filePath(id, key)) {
        // Refusal is checked before the signature, so a refused video answers refusedStatus even
        // to a fresh address.
        if (video.refusedStatus > 0) return withBody("refused", "text/plain", video.refusedStatus);
        // Until a video's first expiry its token is 0, and any sc value, or none, is accepted.
        if (video.token > 0 && request.queryValue("sc") != signature(id, key, video.token)) {
          return withBody("address expired", "text/plain", video.expiredStatus);
        }
        FileServing serving;
        if (const auto version = video.versions.find(key); version != video.versions.end()) {
          serving.version = version->second;
        }
        Answer file = fileAnswer(request, bytes, serving);
        // The site-wide file rate applies to every file answer.
        file.bytesPerSecond = m_fileRate;
        return file;
      }
    }
  }
  if (const auto page = m_pages.find(path); page != m_pages.end()) {
    return withBody(page->second.body, page->second.contentType);
  }
  // Any path matched by none of the above gets a 404 with a text body.
  return withBody("not found", "text/plain", 404);
}

}  // namespace mvgrab::testing
