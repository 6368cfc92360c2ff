#pragma once
// Which site hosts the resolver talks to: --video-host / --main-host, else the
// environment (MVGRAB_VIDEO_HOST, MVGRAB_MAIN_HOST), else [site] videoHost and
// mainHost of the settings file. The resolver reads its hosts from the environment
// at every request, so the choice is handed to it there, before any thread starts.

#include <optional>
#include <string>

namespace mvgrab::cli {

// Sets the two variables as chosen. Returns the problems of the options and the
// variables (one line each, naming where the bad value came from); empty when both
// hosts are usable. A host of the settings file that cannot be used is named in a
// warning on the error stream and left unset, as the window leaves it.
std::string chooseSiteHosts(const std::optional<std::string>& videoHostOption,
                            const std::optional<std::string>& mainHostOption,
                            const std::string& settingsPath);

}  // namespace mvgrab::cli
