#pragma once
// Powering the computer off the way a desktop program should: logind's PowerOff
// over the system bus, interactive, so the session may ask the user (authorisation,
// programs that hold the shut-down back) and other programs get to save their work.

namespace mvgrab::app {

enum class PowerOffRoad { Logind, Systemctl };

// Asks logind and waits for its answer while the window's events go on (an
// interactive authorisation may take the user a while); whatever logind answers,
// the request has been made. Only when the system bus cannot be reached does it
// start `systemctl poweroff` instead. Returns the road taken.
PowerOffRoad requestPowerOff();

}  // namespace mvgrab::app
