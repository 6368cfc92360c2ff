#pragma once
// What the end of a run does with "下载完成后关机" and "下载完成后退出": both are
// carried out, unless rows failed and the user chose ([download] actWhenFailed off)
// to be at the screen for such a run; then neither is, and the box says why.

namespace mvgrab::download {

struct RunEndChoice {
  bool powerOff = false;
  bool exit = false;
  bool heldBack = false;  // a ticked choice was not carried out for the failed rows

  bool operator==(const RunEndChoice&) const = default;
};

RunEndChoice runEndChoice(bool powerOffTicked, bool exitTicked, int failedRows, bool actWhenFailed);

}  // namespace mvgrab::download
