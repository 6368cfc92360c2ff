#pragma once
// What the end of a run says beyond its status: the files it got, for the desktop
// notification, and the first row that failed, for the box.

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

}  // namespace mvgrab::download
