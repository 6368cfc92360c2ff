#include "download/failure_texts.h"

#include "base/failure_causes.h"
#include "text/encoding.h"

namespace mvgrab::download {

Text failureText(const std::string& engineReason) {
  return text::utf8ToCp936(causes::inWords(engineReason));
}

}  // namespace mvgrab::download
