#pragma once
// Proofs that a file on disk holds the server's bytes, for the window: each runs on
// a thread of its own, since it waits on the network, and its answer is posted to
// the window's thread. The owner lives on the window's thread; its destructor (or
// cancelAll) cancels the proofs still running and joins their threads, which end
// at once when cancelled.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "control/control_operations.h"
#include "engine/task_description.h"

namespace mvgrab::download {

class ServerProofs {
 public:
  explicit ServerProofs(ControlOperations& controls) : m_controls(controls) {}
  ~ServerProofs() { cancelAll(); }
  ServerProofs(const ServerProofs&) = delete;
  ServerProofs& operator=(const ServerProofs&) = delete;

  // Compares the file at `path` with the server's; `answer` runs on the window's
  // thread with the result, unless the proof was cancelled first. With `size` (not
  // -1) a file of another size, or none, is answered false without asking.
  void prove(engine::TaskDescription how, std::string path, std::int64_t size,
             std::function<void(Result<bool>)> answer);
  // Cancels the proofs still running and waits for their threads.
  void cancelAll();
  // Cancels the proofs still running without waiting: their threads leave the
  // request under way within a poll of the network, and are joined once ended.
  void cancel();
  // The proofs whose threads have not ended yet.
  int running() const;

 private:
  struct Proof {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };

  ControlOperations& m_controls;
  std::vector<Proof> m_proofs;  // window's thread only
};

}  // namespace mvgrab::download
