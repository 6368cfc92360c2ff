#pragma once
// The bounds every web request works within, process-wide. The defaults are the
// program's; tests set short ones so a hostile page is shown without waiting a minute.

#include <chrono>
#include <cstdint>
#include <string>

namespace mvgrab::web {

struct TransferSettings {
  // A body larger than this ends the request as a failure, whether its length was
  // announced or it just keeps coming.
  std::int64_t maxBodyBytes = std::int64_t{16} << 20;
  // The whole request, redirects included; a request still running then fails.
  std::chrono::milliseconds timeLimit{60'000};
  // What the bodies of every request in progress may hold together, process-wide:
  // a request whose body would pass it ends as a failure, so a flood of requests
  // cannot take the machine's memory.
  std::int64_t bodyBudgetBytes = std::int64_t{256} << 20;
  // A PEM file of the certificate authorities trusted for https; empty: the system's.
  std::string certificateAuthorities;
  // PEM text of the authorities trusted for https when certificateAuthorities is
  // empty: the system's with those a user added (see network_settings.h); empty:
  // the system's alone.
  std::string addedAuthorities;
  // The proxy every request goes through unless it names its own; empty: a direct
  // connection, the environment's proxy variables ignored, unless proxyFromEnvironment
  // says to take them as libcurl does.
  std::string proxy;
  bool proxyFromEnvironment = false;
};

TransferSettings transferSettings();
// Takes effect for the requests that start afterwards.
void setTransferSettings(const TransferSettings& settings);

}  // namespace mvgrab::web
