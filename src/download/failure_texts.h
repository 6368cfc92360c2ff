#pragma once
// Why a row's download failed, in the window's language ("HTTP 404", "磁盘已满", ...).

#include "base/result.h"
#include "text/text.h"

namespace mvgrab::download {

// The cause in code-page-936 words.
Text failureText(const Status& cause);

}  // namespace mvgrab::download
