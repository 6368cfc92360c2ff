#pragma once
// The system actions of the download manager on a desktop: power off through
// systemd, and the program end.

#include "download/system_actions.h"

namespace mvgrab::app {

class DesktopSystemActions : public download::SystemActions {
 public:
  void shutDown() override;
  void endProgram() override;
};

}  // namespace mvgrab::app
