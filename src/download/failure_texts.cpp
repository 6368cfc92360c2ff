/*
 * Turns a failure's Status into its Chinese words, converted from UTF-8 to code page 936 for the
 * window.
 */
#include "download/failure_texts.h"

#include "text/encoding.h"

namespace mvgrab::download {

Text failureText(const Status& cause) { return text::utf8ToCp936(cause.words(Language::chinese)); }

}  // namespace mvgrab::download
