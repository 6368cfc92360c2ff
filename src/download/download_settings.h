#pragma once
// What the user chose for downloads on the settings page: where files go, how many
// connections a task opens and how fast it may fetch. Applied to the next task.

#include <cstdint>
#include <memory>
#include <string>

namespace mvgrab::download {

struct DownloadSettings {
  std::string folder;              // the download folder; empty keeps the one chosen at start
  int connectionsNew = 1;          // connections of a task that starts a file afresh (1–16)
  int connectionsResume = 2;       // connections of a task that goes on from a kept state (1–16)
  std::int64_t speedLimitKiB = 0;  // KiB a second for the whole task; 0: no limit
  std::string proxy;               // libcurl's form; empty: the environment's proxy variables
  // PEM text of the authorities trusted for https (the system's with a user's
  // added); null: the system's.
  std::shared_ptr<const std::string> authorities;
  // A transfer under lowestSpeedKiB for lowestSpeedSeconds is dropped and tried
  // again, and a task that stays that slow fails ("speed too low"); 0: no lowest speed.
  std::int64_t lowestSpeedKiB = 1;
  int lowestSpeedSeconds = 60;
  // A run that ends with failed rows still powers off or exits when ticked; off,
  // it does neither and its box says so.
  bool actWhenFailed = true;
};

}  // namespace mvgrab::download
