/*
 * Runs each proof on a jthread of its own: a stat size check first, then sameAsServer, with the
 * answer posted through the controls unless cancelled. Each Proof shares its cancel and done flags
 * with its thread, so the window's thread can stop proofs and count the live ones. Ending a Proof
 * joins its thread.
 */
#include "download/server_proofs.h"

#include <sys/stat.h>

#include <algorithm>

#include "download/file_job.h"

namespace mvgrab::download {

void ServerProofs::prove(engine::TaskDescription how, std::string path, std::int64_t size,
                         std::function<void(Result<bool>)> answer) {
  // Threads that have ended are joined at once; the others are left running.
  std::erase_if(m_proofs, [](const Proof& proof) { return proof.done->load(); });
  Proof proof;
  proof.cancel = std::make_shared<std::atomic<bool>>(false);
  proof.done = std::make_shared<std::atomic<bool>>(false);
  proof.thread =
      std::jthread([&controls = m_controls, how = std::move(how), path = std::move(path), size,
                    answer = std::move(answer), cancel = proof.cancel, done = proof.done] {
        struct stat st {};
        // A negative size skips the disk check; otherwise only a regular file of exactly that size
        // goes on to the server, so a 10-byte file against 12 answers false.
        const bool sameSize = size < 0 || (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                           st.st_size == size);
        // The cancel flag goes along so the network comparison can give up once cancel is called.
        Result<bool> same = sameSize ? sameAsServer(how, path, cancel.get()) : Result<bool>(false);
        if (!cancel->load()) {
          controls.post([answer, same = std::move(same)] { answer(same); });
        }
        // Set after the post, so running() still counts the proof while its answer is being handed
        // over.
        done->store(true);
      });
  m_proofs.push_back(std::move(proof));
}

void ServerProofs::cancelAll() {
  cancel();
  m_proofs.clear();  // each jthread joins as it goes
}

void ServerProofs::cancel() {
  for (Proof& proof : m_proofs) proof.cancel->store(true);
}

int ServerProofs::running() const {
  return static_cast<int>(std::count_if(m_proofs.begin(), m_proofs.end(),
                                        [](const Proof& proof) { return !proof.done->load(); }));
}

}  // namespace mvgrab::download
