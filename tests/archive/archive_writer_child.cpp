// Writes rows into an archive, one transaction each, and prints the number of each
// row on its own line once it is committed, so a test can kill it mid-way and know
// what must be there. Arguments: database, tag, count (0: until killed).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/download_archive.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string tag = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  mvgrab::archive::DownloadArchive archive(argv[1]);
  if (!archive.notice().empty()) std::fprintf(stderr, "%s\n", archive.notice().c_str());
  for (long n = 1; count == 0 || n <= count; ++n) {
    mvgrab::archive::FinishedFile file;
    file.videoId = tag + "-" + std::to_string(n);
    file.quality = "超清";
    file.title = "[超清]" + file.videoId;
    file.path = "/nowhere/" + file.videoId + ".flv";
    file.size = n;
    file.digest = "00000000000000000000000000000000";
    file.frontEnd = mvgrab::archive::FrontEnd::cli;
    if (!archive.recordFinished(file)) {
      std::fprintf(stderr, "row %ld not written\n", n);
      return 1;
    }
    std::printf("%ld\n", n);
    std::fflush(stdout);
  }
  return 0;
}
