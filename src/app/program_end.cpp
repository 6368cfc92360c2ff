/*
 * Keeps one handler under a mutex; programEnd copies it out and calls it with the lock released,
 * so the handler may itself call setProgramEndHandler.
 */
#include "app/program_end.h"

#include <mutex>

namespace mvgrab {
namespace {

std::mutex g_mutex;
std::function<void()> g_handler;

}  // namespace

void programEnd() {
  std::function<void()> handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  if (handler) handler();
}

void setProgramEndHandler(std::function<void()> handler) {
  std::lock_guard lock(g_mutex);
  g_handler = std::move(handler);
}

}  // namespace mvgrab
