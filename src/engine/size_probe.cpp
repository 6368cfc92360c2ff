/*
 * Asks the server for byte 0 only, using a task's header lines, proxy, redirects and time limits,
 * and reads the file size off the answer's head. The header callback feeds each line into an
 * HttpAnswer, and the body callback refuses the first piece, so no body is kept. The result is the
 * Content-Range total of a 206, the Content-Length of a 200 that ignored the range, or a failure
 * cause.
 */
#include "engine/size_probe.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "engine/curl_setup.h"
#include "engine/failure.h"
#include "engine/http_answer.h"
#include "engine/source_address.h"
#include "engine/task_defaults.h"

namespace mvgrab::engine {
namespace {

std::size_t takeHeaderLine(char* data, std::size_t size, std::size_t count, void* answer) {
  // Returning the full size tells libcurl the line was taken; any other count would abort the
  // transfer.
  static_cast<HttpAnswer*>(answer)->takeLine(std::string_view(data, size * count));
  return size * count;
}

// The body is not wanted: the one byte asked for (or a whole file from a server
// that ignores ranges) is dropped by ending the transfer at its first piece.
std::size_t refuseBody(char*, std::size_t, std::size_t, void*) { return 0; }

}  // namespace

Result<std::int64_t> probeFileSize(const TaskDescription& task) {
  const std::string address = withoutLineBreaks(task.address);
  if (!isFetchableAddress(address)) return Status(Cause::invalidAddress);
  ensureCurlReady();
  // The handle and header list are freed on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return Status(Cause::noTransferHandle);
  curl_slist* headers = nullptr;
  for (const std::string& line : taskRequestHeaders(address, withoutLineBreaks(task.referer))) {
    headers = curl_slist_append(headers, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers,
                                                                         &curl_slist_free_all);
  const long connectMs = task.connectTimeoutMs > 0 ? task.connectTimeoutMs : kDefaultTimeoutMs;
  const long receiveMs = task.receiveTimeoutMs > 0 ? task.receiveTimeoutMs : kDefaultTimeoutMs;
  const std::string proxy = withoutLineBreaks(task.proxy);
  HttpAnswer answer;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  // The overall limit is connect time plus receive time: 30000 + 30000 ms allows 60000 ms in all.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, connectMs + receiveMs);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  // Asking for "0-0" makes a server that can serve ranges answer 206 with the total in
  // Content-Range while sending one byte.
  curl_easy_setopt(handle, CURLOPT_RANGE, "0-0");
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.empty() ? nullptr : proxy.c_str());
  setAuthorities(handle, task.authorities.get());
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &takeHeaderLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &refuseBody);

  const CURLcode code = curl_easy_perform(handle);
  // Ending the body ourselves is a write error once the head is in.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && answer.status != 0)) {
    // Reached for a real failure, or for a write error before any status line arrived (status
    // still 0); the OS errno refines the cause.
    long osErrno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
    return transferFailure(code, osErrno).cause;
  }
  if (answer.status >= 400) {
    return statusFailure(answer.status).cause;
  }
  if (answer.status == 206 && answer.rangeTotal >= 0) return answer.rangeTotal;
  if (answer.status == 200 && answer.contentLength >= 0) return answer.contentLength;
  return Status(Cause::sizeUnknown);
}

}  // namespace mvgrab::engine
