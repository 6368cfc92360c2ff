#pragma once
// A small stand-in for the MV site, scripted on the test server (127.0.0.1, a free
// port): MV pages, video-info answers, playlist pages, fan-club pages and the
// video files themselves (with Range support).
//
// Texts given to the configuration calls are UTF-8; a page is sent either as
// UTF-8 with a charset in its Content-Type, or as GBK (GB18030 bytes) with no
// charset at all. The file addresses in a video-info answer use host names that
// begin with the quality key ("//hd.localhost:<port>/…"): libcurl resolves every
// name under .localhost to the loopback address. Every request is recorded.
// All calls are safe while the server runs.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_http_server.h"

namespace mvgrab::testing {

class FakeSite {
 public:
  enum class Encoding { Utf8, Gbk };

  // One listed video of a playlist or listing page.
  struct ListedVideo {
    std::string id;
    std::string title;  // UTF-8; empty: the title of the added video, else the id
  };

  // A request as the site saw it.
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string host;    // the Host header
    std::string range;   // the Range header, empty when none
  };

  // Starts serving; the destructor stops the server and joins its threads.
  FakeSite();
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  int port() const { return m_server.port(); }
  // "127.0.0.1:<port>", the form MVGRAB_VIDEO_HOST and MVGRAB_MAIN_HOST take.
  std::string hostAndPort() const;
  // "http://127.0.0.1:<port>" + path.
  std::string address(const std::string& path) const;
  // Points the resolver's two host settings (environment) at this site.
  void useForResolver() const;

  // A video: its page "/video/<id>" carries `title` in a meta line; its
  // video-info answer lists one file address per key of `files` ("hc", "hd", "he",
  // "flv"), each followed later by "&"; the files themselves hold the given bytes.
  void addVideo(const std::string& id, const std::string& title,
                const std::map<std::string, std::string>& files,
                Encoding pageEncoding = Encoding::Utf8);
  // The address the resolver makes of the file of `key` (up to the query's first "&"),
  // with the video's current token.
  std::string fileUrl(const std::string& id, const std::string& key) const;
  // The video's file addresses expire: the video-info answer gives addresses with a
  // new token, and a file request with an earlier token is answered `status`.
  void expireFileAddresses(const std::string& id, int status = 403);
  // Every file request of the video is answered `status` (0: the files are served again).
  void refuseFiles(const std::string& id, int status);
  // The file of `key` gets other bytes (and so another ETag and Last-Modified).
  void replaceFile(const std::string& id, const std::string& key, const std::string& bytes);
  // The path the file of `key` is served at (what the file requests ask for).
  static std::string filePath(const std::string& id, const std::string& key);

  // Replaces the MV page or the video-info answer of a video with exact bytes.
  void setVideoPage(const std::string& id, const std::string& body,
                    Encoding encoding = Encoding::Utf8);
  void setVideoInfo(const std::string& id, const std::string& bytes);

  // A playlist page "/playlist/<name>" with one item per line; returns its address.
  std::string addPlaylist(const std::string& name, const std::vector<ListedVideo>& videos,
                          Encoding encoding = Encoding::Utf8);
  // An artist page whose pager reads "共" + countText + "页" (the number of listing
  // pages when countText is empty), and the listing pages
  // "/fanclub/mv-all/<name>/toNew/<n>", one link per line. The artist page is served
  // at "/fanclub/mv-all/<name>/index", the form of the site's own links, which this
  // returns, and at the folder "/fanclub/mv-all/<name>/" unless serveArtistFolders(false).
  std::string addFanClub(const std::string& name,
                         const std::vector<std::vector<ListedVideo>>& listingPages,
                         Encoding encoding = Encoding::Utf8, const std::string& countText = "");
  // Whether artist pages added from now on are served at their folder's address too.
  void serveArtistFolders(bool served);
  // Any page at an exact path (without query).
  void setPage(const std::string& path, const std::string& body,
               Encoding encoding = Encoding::Utf8);

  // Paces the body of every video file answer at this many bytes a second (0: none).
  void setFileRate(std::int64_t bytesPerSecond);
  // Body bytes the site has sent so far (pages and files), since the last clearRequests().
  std::int64_t bytesServed() const { return m_server.bytesServed(); }

  // Holds back every answer to a request whose target starts with `prefix`; the
  // prefix "/" gives every answer a latency.
  void setDelay(const std::string& prefix, std::chrono::milliseconds delay);

  // Pages that never end (until the client leaves, the site stops or 30 s pass), with no
  // announced length: one that sends `head` at once and then one more byte each
  // `interval`, and one that sends bytes as fast as they go.
  void setDrippingPage(const std::string& path, const std::string& head,
                       std::chrono::milliseconds interval);
  void setEndlessPage(const std::string& path);

  std::vector<Request> requests() const;
  // Requests whose target starts with `prefix`.
  int requestCount(const std::string& prefix) const;
  void clearRequests();
  // The most answers that were being prepared (held back included) at one time.
  int mostRequestsAtOnce() const { return m_server.mostAnswersAtOnce(); }

 private:
  struct Page {
    std::string body;  // bytes as sent
    std::string contentType;
  };
  struct Video {
    std::string title;
    std::map<std::string, std::string> files;
    std::map<std::string, int> versions;  // by key: 1 until the file is replaced
    int token = 0;                        // 0: addresses carry none
    int expiredStatus = 403;
    int refusedStatus = 0;  // > 0: every file request is answered this
  };
  // A page that never ends: `head`, then a byte each `interval` (zero: a stream of bytes).
  struct EndlessPage {
    std::string head;
    std::chrono::milliseconds interval{0};
  };

  static Page makePage(const std::string& utf8Body, Encoding encoding);
  std::string videoInfoAnswer(const std::string& id, const Video& video) const;
  std::string fileUrlLocked(const std::string& id, const std::string& key) const;
  std::string listedTitle(const ListedVideo& video) const;
  void setPageLocked(const std::string& path, const std::string& body, Encoding encoding);
  // The site's answer to `request`, held back as setDelay() says.
  Answer answer(const RecordedRequest& request) const;
  Answer contentAnswer(const RecordedRequest& request) const;  // needs m_mutex
  std::chrono::milliseconds delayFor(const std::string& target) const;

  mutable std::mutex m_mutex;                                 // guards everything below
  std::map<std::string, Page> m_pages;                        // by path
  std::map<std::string, Video> m_videos;                      // by id
  std::map<std::string, std::string> m_infos;                 // by id: video-info answers set whole
  std::map<std::string, std::chrono::milliseconds> m_delays;  // by target prefix
  std::map<std::string, EndlessPage> m_endless;               // by path
  bool m_artistFolders = true;  // addFanClub serves "…/<name>/" beside "…/<name>/index"
  std::int64_t m_fileRate = 0;  // bytes a second, 0: no pacing
  // Last, so it stops (and no handler runs any more) before the maps go.
  TestHttpServer m_server;
};

}  // namespace mvgrab::testing
