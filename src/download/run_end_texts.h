#pragma once
// What the end of a run says beyond its status: the files it got, for the desktop
// notification, and the first row that failed and what was not done for it, for
// the box.

#include <string>
#include <vector>

#include "base/result.h"
#include "text/text.h"

namespace mvgrab::download {

// "已下载：a.flv、b.flv、c.flv等5个文件": the first three names, then how many
// there were; empty for none.
Text filesGotText(const std::vector<Text>& fileNames);

// "第一个失败的项目：<title>\n原因：<cause in words>".
Text firstFailureText(const Text& title, const Status& cause);

// Why a ticked power-off or exit did not follow a run with failed rows:
// "因有项目下载失败，未关机。", "…，程序未退出。" or "…，未关机，程序也未退出。".
Text heldBackText(bool powerOffTicked, bool exitTicked);

}  // namespace mvgrab::download
