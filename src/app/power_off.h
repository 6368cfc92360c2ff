#pragma once
// Powering the computer off the way a desktop program should: logind's PowerOff
// over the system bus, interactive, so the session may ask the user (authorisation,
// programs that hold the shut-down back) and other programs get to save their work.

namespace mvgrab::app {

enum class PowerOffRoad { Logind, Systemctl };

struct PowerOffRequest {
  PowerOffRoad road;
  bool made;  // false: logind answered with an error, or systemctl could not be started
};

// Asks logind and waits for its answer while the window's events go on (an
// interactive authorisation may take the user a while). Only when the system bus
// cannot be reached does it start `systemctl poweroff` instead. An error answer
// (no logind on the bus, a refused authorisation) is a request not made.
PowerOffRequest requestPowerOff();

}  // namespace mvgrab::app
