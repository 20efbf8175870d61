/*
 * Performs a blocking HTTP GET by driving one curl easy handle inside a multi handle, which
 * returns control between steps so that time limits can be checked. The curl callbacks record
 * progress and arrival times in a shared Exchange and pass the final status and the body pieces to
 * the caller's handlers. The loop in httpGet compares those times with the limits and sleeps until
 * activity or until the next limit could pass. Exceptions from handlers are parked in the Exchange
 * and rethrown once curl has returned.
 */
#include "app/update/update_http.h"

#include <exception>
#include <memory>

#include "app/update/update_errors.h"
#include "core/sync/curl_library.h"

namespace corvadel::update {
namespace {

using Clock = std::chrono::steady_clock;

// State of one httpGet call, living on its stack and reached by the curl callbacks through their
// data pointers. An exception must not travel through curl's C frames, so failure keeps it until
// httpGet can rethrow it.
struct Exchange {
  const HttpGetHandlers* handlers = nullptr;
  CURL* easy = nullptr;
  std::exception_ptr failure;

  bool requestSent = false;
  bool headDone = false;
  bool redirectPending = false;
  Clock::time_point requestSentAt;  // of the first request: one head limit over every redirect
  Clock::time_point headAt;
  Clock::time_point lastArrivalAt;

  void arrived() { lastArrivalAt = Clock::now(); }

  // Called once the final response's head is complete.
  bool finishHead() {
    headDone = true;
    headAt = Clock::now();
    long status = 0;
    sync::curlLibrary().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    try {
      if (handlers->onHead) handlers->onHead(status);
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
    return true;
  }
};

// Only text is folded to lower case, so prefix must already be given in lower case. "Location:"
// matches "location:", while a line shorter than the prefix does not match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

int onRequestReady(void* data, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(data);
  if (!exchange->requestSent) exchange->requestSentAt = Clock::now();
  exchange->requestSent = true;
  // A redirected request begins a new response, so the marks of the previous head are cleared
  // while requestSentAt stays.
  exchange->headDone = false;
  exchange->redirectPending = false;
  exchange->arrived();
  return CURL_PREREQFUNC_OK;
}

std::size_t onHeaderLine(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  std::size_t length = size * count;
  std::string_view line(bytes, length);
  exchange->arrived();
  if (exchange->headDone) return length;  // trailers
  if (startsWithNoCase(line, "location:")) exchange->redirectPending = true;
  if (line != "\r\n" && line != "\n") return length;

  long status = 0;
  sync::curlLibrary().easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
  bool interim = status >= 100 && status < 200;
  // A 302 with a Location header is followed, so its head is passed over and the next one awaited.
  // A 302 without Location, or a 304, is the final response and reaches onHead.
  bool followed = status >= 300 && status < 400 && status != 304 && exchange->redirectPending;
  exchange->redirectPending = false;
  if (interim || followed) return length;
  // Returning fewer bytes than were offered makes curl abort the transfer.
  return exchange->finishHead() ? length : 0;
}

std::size_t onBody(char* bytes, std::size_t size, std::size_t count, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  std::size_t length = size * count;
  exchange->arrived();
  // Body bytes that arrive without a completed head still report the status first, which keeps
  // onHead ahead of onChunk.
  if (!exchange->headDone && !exchange->finishHead()) return CURL_WRITEFUNC_ERROR;
  try {
    if (exchange->handlers->onChunk) exchange->handlers->onChunk(std::string_view(bytes, length));
  } catch (...) {
    exchange->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { sync::curlLibrary().easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { sync::curlLibrary().multi_cleanup(multi); }
};

// The first limit that has passed, as its failure text.
const char* passedLimit(const Exchange& exchange, const HttpGetLimits& limits,
                        Clock::time_point now) {
  // Until the first request goes out, only curl's own connect timeout applies.
  if (!exchange.requestSent) return nullptr;
  if (limits.stall && now - exchange.lastArrivalAt > *limits.stall) {
    return "The update server stopped sending.";
  }
  if (!exchange.headDone && limits.head && now - exchange.requestSentAt > *limits.head) {
    return "The update server did not answer in time.";
  }
  if (exchange.headDone && limits.body && now - exchange.headAt > *limits.body) {
    return "The update server did not finish sending in time.";
  }
  return nullptr;
}

// How long to wait for activity before looking at the limits again.
long pollMillis(const Exchange& exchange, const HttpGetLimits& limits, Clock::time_point now) {
  auto wait = std::chrono::milliseconds(1000);
  auto consider = [&](Clock::time_point since, std::chrono::milliseconds limit) {
    // The cast drops fractions of a millisecond, so one is added to wake after the limit and not
    // just before it: 599.7 ms left becomes 600.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(since + limit - now) +
                std::chrono::milliseconds(1);
    if (left < wait) wait = left;
  };
  if (exchange.requestSent) {
    if (limits.stall) consider(exchange.lastArrivalAt, *limits.stall);
    if (!exchange.headDone && limits.head) consider(exchange.requestSentAt, *limits.head);
    if (exchange.headDone && limits.body) consider(exchange.headAt, *limits.body);
  } else {
    wait = std::chrono::milliseconds(10);
  }
  // A limit that is already due can give zero or less, which is raised to 1 so that the poll is
  // not handed a negative timeout.
  return wait.count() < 1 ? 1 : static_cast<long>(wait.count());
}

}  // namespace

void httpGet(const std::string& url, const HttpGetLimits& limits, const HttpGetHandlers& handlers) {
  std::unique_ptr<CURL, EasyDeleter> easy(sync::curlLibrary().easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(sync::curlLibrary().multi_init());
  if (!easy || !multi) throw UpdateTransferError("Could not start an update request.");

  Exchange exchange;
  exchange.handlers = &handlers;
  exchange.easy = easy.get();
  char errorText[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  sync::curlLibrary().easy_setopt(e, CURLOPT_URL, url.c_str());
  sync::curlLibrary().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  sync::curlLibrary().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  sync::curlLibrary().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  sync::curlLibrary().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  sync::curlLibrary().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  sync::curlLibrary().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  sync::curlLibrary().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  sync::curlLibrary().easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  sync::curlLibrary().easy_setopt(e, CURLOPT_PREREQFUNCTION, onRequestReady);
  sync::curlLibrary().easy_setopt(e, CURLOPT_PREREQDATA, &exchange);
  sync::curlLibrary().easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
  sync::curlLibrary().easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  sync::curlLibrary().easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  sync::curlLibrary().easy_setopt(e, CURLOPT_WRITEDATA, &exchange);

  sync::curlLibrary().multi_add_handle(multi.get(), e);
  // Declared after easy and multi, detach is destroyed before them, so the easy handle leaves the
  // multi handle before either is cleaned up, also when the loop throws.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { sync::curlLibrary().multi_remove_handle(multi, easy); }
  } detach{multi.get(), e};

  int running = 1;
  while (running) {
    if (sync::curlLibrary().multi_perform(multi.get(), &running) != CURLM_OK) {
      throw UpdateTransferError("The update request failed.");
    }
    if (!running) break;
    auto now = Clock::now();
    if (const char* passed = passedLimit(exchange, limits, now)) throw UpdateTimeoutError(passed);
    if (sync::curlLibrary().multi_poll(multi.get(), nullptr, 0, static_cast<int>(pollMillis(exchange, limits, now)),
                        nullptr) != CURLM_OK) {
      throw UpdateTransferError("The update request failed.");
    }
  }

  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = sync::curlLibrary().multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == e) result = message->data.result;
  }
  // A handler's exception comes first, because the abort it caused also shows up as a curl error
  // in result.
  if (exchange.failure) std::rethrow_exception(exchange.failure);
  if (result == CURLE_OPERATION_TIMEDOUT) {
    throw UpdateTimeoutError("Could not connect to the update server in time.");
  }
  if (result != CURLE_OK) {
    throw UpdateTransferError(errorText[0] != '\0' ? errorText : sync::curlLibrary().easy_strerror(result));
  }
  // A transfer that ended well without a recognised end of head still reports its status here.
  // finishHead returns false only after setting failure, so the rethrow has an exception to throw.
  if (!exchange.headDone && !exchange.finishHead()) std::rethrow_exception(exchange.failure);
}

}  // namespace corvadel::update
