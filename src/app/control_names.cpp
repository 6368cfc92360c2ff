/*
 * Maps each Control enumerator to its form name as a UTF-8 string literal. The text is the same as
 * the enumerator's own name, so the window can give its widgets these names as object names.
 */
#include "app/control_names.h"

namespace mvgrab {

const char* controlName(Control control) {
  switch (control) {
    case Control::选择夹1:
      return "选择夹1";
    case Control::状态条1:
      return "状态条1";
    case Control::时钟1:
      return "时钟1";
    case Control::编辑框1:
      return "编辑框1";
    case Control::编辑框2:
      return "编辑框2";
    case Control::组合框1:
      return "组合框1";
    case Control::单选框1:
      return "单选框1";
    case Control::单选框2:
      return "单选框2";
    case Control::单选框3:
      return "单选框3";
    case Control::单选框4:
      return "单选框4";
    case Control::选择框1:
      return "选择框1";
    case Control::选择框2:
      return "选择框2";
    case Control::选择框3:
      return "选择框3";
    case Control::标签8:
      return "标签8";
    case Control::超级列表框1:
      return "超级列表框1";
    case Control::超级列表框2:
      return "超级列表框2";
    case Control::超级列表框3:
      return "超级列表框3";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer; it
  // gives the empty string instead of falling off the end of the function.
  return "";
}

}  // namespace mvgrab
