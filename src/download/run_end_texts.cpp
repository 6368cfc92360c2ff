/*
 * Builds the run's end texts in code-page-936 from fixed phrases, the given names or title, and
 * failureText for a cause.
 */
#include "download/run_end_texts.h"

#include <algorithm>

#include "download/failure_texts.h"
#include "text/encoding.h"

namespace mvgrab::download {

Text filesGotText(const std::vector<Text>& fileNames) {
  if (fileNames.empty()) return {};
  constexpr std::size_t kNamed = 3;
  Text out = text::cp936("已下载：");
  const std::size_t named = std::min(kNamed, fileNames.size());
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) out += text::cp936("、");
    out += fileNames[i];
  }
  // Five names give the first three joined by 、 then 等5个文件; exactly three names get no count.
  if (fileNames.size() > kNamed) {
    out += text::cp936("等") + std::to_string(fileNames.size()) + text::cp936("个文件");
  }
  return out;
}

Text firstFailureText(const Text& title, const Status& cause) {
  return text::cp936("第一个失败的项目：") + title + "\n" + text::cp936("原因：") +
         failureText(cause);
}

Text heldBackText(bool powerOffTicked, bool exitTicked) {
  if (powerOffTicked && exitTicked) return text::cp936("因有项目下载失败，未关机，程序也未退出。");
  if (powerOffTicked) return text::cp936("因有项目下载失败，未关机。");
  // Also the answer when neither is ticked; runEndChoice holds a choice back only when one is
  // ticked.
  return text::cp936("因有项目下载失败，程序未退出。");
}

}  // namespace mvgrab::download
