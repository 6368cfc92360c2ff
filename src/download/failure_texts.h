#pragma once
// Why a row's download failed, in the window's language: the engine's few English
// words ("HTTP 404", "disk full", ...) as the user reads them.

#include <string>

#include "text/text.h"

namespace mvgrab::download {

// The reason in code-page-936 words; a reason without a translation as it stands.
Text failureText(const std::string& engineReason);

}  // namespace mvgrab::download
