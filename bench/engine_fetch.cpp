// engine-fetch: runs one download task with the engine, for the benchmark.
//
//   engine-fetch [-c N] [--halt-after SECONDS --state FILE] [--resume FILE] URL PATH
//
// To the end: exit 0, last line "bytes=<n> seconds=<s> MBps=<x>" (MB = 10^6 bytes);
// the time counts until the file has its final name and is durable.
// With --halt-after: halts after that many seconds, writes the state bytes to FILE,
// exit 0, last line "halted bytes=<n>" (or the end line when the task finished first).
// With --resume: goes on from the state bytes in FILE. On failure: one line on stderr
// with the engine's reason and exit 1 (2 for a wrong command line). An existing file
// at PATH is never replaced: the task fails.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "engine/download.h"
#include "engine/state_record.h"

namespace {

using namespace mvgrab;
using SteadyClock = std::chrono::steady_clock;

struct Options {
  int connections = 1;
  double haltAfter = -1;
  std::string stateFile;
  std::string resumeFile;
  std::string url;
  std::string path;
};

int usage(const char* why) {
  std::fprintf(stderr,
               "engine-fetch: %s\nusage: engine-fetch [-c N] [--halt-after SECONDS --state FILE] "
               "[--resume FILE] URL PATH\n",
               why);
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "engine-fetch: %s\n", why.c_str());
  return 1;
}

bool parse(int argc, char** argv, Options& o) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-c" && hasValue) {
      o.connections = std::atoi(argv[++i]);
    } else if (arg == "--halt-after" && hasValue) {
      o.haltAfter = std::atof(argv[++i]);
    } else if (arg == "--state" && hasValue) {
      o.stateFile = argv[++i];
    } else if (arg == "--resume" && hasValue) {
      o.resumeFile = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && positional < 2) {
      (positional++ == 0 ? o.url : o.path) = arg;
    } else {
      return false;
    }
  }
  return positional == 2 && o.connections >= 1 && (o.haltAfter < 0) == o.stateFile.empty();
}

// What the task reports, gathered for the main thread.
// The task's end, as its observer hears it; nothing else is listened to.
struct Outcome : engine::TaskObserver {
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  engine::TaskOutcome outcome = engine::TaskOutcome::failed;
  std::int64_t done = 0;
  std::string reason;

  engine::NameClashAnswer nameClash(std::int64_t) override {
    return engine::NameClashAnswer::giveUp;
  }
  void finished(engine::TaskOutcome how, std::int64_t bytesDone, const Status& why) override {
    std::lock_guard lock(mutex);
    ended = true;
    outcome = how;
    done = bytesDone;
    reason = why.reason();
    changed.notify_all();
  }
};

bool readBytes(const std::string& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// Written beside the target and renamed into place, so a crash never leaves half a state.
bool writeBytes(const std::string& path, const Bytes& bytes) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return usage("wrong arguments");

  auto outcome = std::make_shared<Outcome>();
  engine::TaskDescription task;
  task.address = o.url;
  task.targetPath = o.path;
  task.connections = o.connections;
  task.connectTimeoutMs = task.receiveTimeoutMs = 20000;
  task.stopWaitMs = 1000;

  engine::Download download;
  const auto started = SteadyClock::now();
  if (o.resumeFile.empty()) {
    if (Status begun = download.beginTask(task, outcome); !begun) {
      return fail("the address was refused: " + begun.reason());
    }
  } else {
    Bytes state;
    if (!readBytes(o.resumeFile, state)) return fail("cannot read the state file " + o.resumeFile);
    if (Status resumed = download.resumeFromState(task, state, outcome); !resumed) {
      return fail("the state was refused: " + resumed.reason());
    }
  }

  std::unique_lock lock(outcome->mutex);
  if (o.haltAfter >= 0) {
    const auto until = started + std::chrono::duration<double>(o.haltAfter);
    if (!outcome->changed.wait_until(lock, until, [&] { return outcome->ended; })) {
      lock.unlock();
      const Result<Bytes> halted = download.haltTask();
      if (!halted) return fail("the task ended while halting");
      const Bytes& state = *halted;
      const engine::StateReading reading = engine::StateRecord::read(state);
      std::int64_t done = 0;
      for (const engine::RangeRecord& r : reading.state.ranges) done += r.done;
      if (!writeBytes(o.stateFile, state))
        return fail("cannot write the state file " + o.stateFile);
      std::printf("halted bytes=%lld\n", static_cast<long long>(done));
      return 0;
    }
  }
  outcome->changed.wait(lock, [&] { return outcome->ended; });
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  if (outcome->outcome != engine::TaskOutcome::completed) {
    return fail("the download did not complete: " + outcome->reason);
  }
  std::printf("bytes=%lld seconds=%.3f MBps=%.1f\n", static_cast<long long>(outcome->done), seconds,
              static_cast<double>(outcome->done) / seconds / 1e6);
  return 0;
}
