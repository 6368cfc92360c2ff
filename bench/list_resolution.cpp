// Times a playlist resolution through the resolver against the fake site on
// 127.0.0.1, where every answer comes after a fixed latency, and prints the time,
// the one-at-a-time floor (two requests per video, one after another) and their ratio.
//
//   list-resolution [videos (100)] [latency in ms (100)]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resolver/resolver.h"
#include "resolver/result_lists.h"
#include "support/fake_controls.h"
#include "support/fake_site.h"
#include "text/encoding.h"
#include "web/web_request.h"

using namespace std::chrono;
using mvgrab::testing::FakeControls;
using mvgrab::testing::FakeSite;

int main(int argc, char** argv) {
  const int videos = argc > 1 ? std::atoi(argv[1]) : 100;
  const int latencyMs = argc > 2 ? std::atoi(argv[2]) : 100;
  if (videos <= 0 || latencyMs < 0) {
    std::fprintf(stderr, "usage: list-resolution [videos] [latency in ms]\n");
    return 2;
  }

  mvgrab::web::initWebAccess();
  FakeSite site;
  site.useForResolver();
  std::vector<FakeSite::ListedVideo> listed;
  for (int i = 1; i <= videos; ++i) {
    const std::string id = std::to_string(100000 + i);
    site.addVideo(id, "MV " + id, {{"hc", "c"}, {"hd", "d"}, {"he", "e"}});
    listed.push_back({id, ""});
  }
  const std::string playlist = site.addPlaylist("bench", listed);
  site.setDelay("/", milliseconds(latencyMs));

  FakeControls controls;
  controls.setText(mvgrab::Control::组合框1, mvgrab::text::cp936("超清"));
  controls.setText(mvgrab::Control::编辑框2, playlist);
  mvgrab::resolver::ResultLists results(controls);
  mvgrab::resolver::Resolver resolver(results);
  const auto start = steady_clock::now();
  resolver.batchRequest(controls);
  const bool finished = resolver.waitUntilIdle(minutes(10));
  const double seconds = duration<double>(steady_clock::now() - start).count();
  controls.runPosted();  // the rows handed to the window's thread (this one)

  const int rows = controls.itemCount(mvgrab::Control::超级列表框2);
  const bool complete =
      finished && rows == videos && controls.status() == mvgrab::text::cp936("悦单解析完成！");
  const double floor = 2.0 * videos * latencyMs / 1000.0;
  std::printf("videos %d, latency %d ms: %.2f s, %d rows%s\n", videos, latencyMs, seconds, rows,
              complete ? "" : " (INCOMPLETE)");
  std::printf("one-at-a-time floor %.2f s, ratio %.2f\n", floor, seconds / floor);
  return complete ? 0 : 1;
}
