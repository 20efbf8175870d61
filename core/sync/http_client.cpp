/*
 * Sends one HTTP request at a time over libcurl and returns the answer or throws a typed error.
 * HttpClient::send sets up the easy handle, then drives the multi handle in a loop on the calling
 * thread. During that loop libcurl calls onPrereq, onHeader and onBody, which record progress in a
 * shared Exchange; the loop derives its head and body deadlines from the times noted there.
 * Failures inside a callback are stored in the Exchange and thrown after the loop. The handles
 * live as long as the client, so connections can be reused between requests.
 */
#include "core/sync/http_client.h"

#include <algorithm>
#include <memory>
#include <new>

#include "core/support/errors.h"
#include "core/sync/curl_library.h"
#include "core/sync/server_address.h"
#include "core/sync/sync_errors.h"

namespace corvadel::sync {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Changes ASCII letters alone, so the result does not depend on the locale and other bytes stay as
// they are.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Line breaks are trimmed at the end because libcurl passes header lines with their ending still
// on.
std::string_view trimmedHeaderPart(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// What the callbacks of one request see and record.
struct Exchange {
  // Needed by onHeader to ask libcurl for the status while the transfer is running.
  CURL* easy = nullptr;
  HttpResponse response;
  bool sent = false;      // the connection is up and the request is on its way
  bool headDone = false;  // the final answer's head has been read
  SteadyClock::time_point sentAt;
  SteadyClock::time_point headAt;
  SteadyClock::time_point lastDataAt;
  std::size_t maxBodyBytes = kMaxAnswerBytes;
  std::size_t bodyBytes = 0;
  bool tooLarge = false;  // the body went past maxBodyBytes and was cut off
  // When null, the body is collected in response.body; otherwise it goes to the sink and
  // response.body stays empty.
  HttpBodySink* sink = nullptr;
  std::exception_ptr sinkFailure;  // what the sink threw; the transfer stopped there
};

// libcurl calls this once the connection is ready and before the request goes out, which starts
// the clock for the head timeout. Time spent connecting is therefore not charged to the server's
// answer.
int onPrereq(void* data, char*, char*, int, int) {
  auto* exchange = static_cast<Exchange*>(data);
  exchange->sent = true;
  exchange->sentAt = SteadyClock::now();
  return CURL_PREREQFUNC_OK;
}

// Called for one header line at a time. Returning anything but the full length makes libcurl abort
// the transfer.
std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  const std::size_t length = size * count;
  const std::string_view line(buffer, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new head starts (after an interim 1xx answer): forget the last one.
    exchange->response.headers.clear();
  } else if (line == "\r\n" || line == "\n") {
    // An empty line ends a head, but an interim 1xx head ends the same way. Only a status from 200
    // up is the real answer and moves the deadline from head to body.
    long status = 0;
    curlLibrary().easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      exchange->headDone = true;
      exchange->headAt = SteadyClock::now();
      exchange->lastDataAt = exchange->headAt;
      if (exchange->sink != nullptr) {
        exchange->response.status = static_cast<int>(status);
        // Exceptions must not travel through libcurl's C code, so they are kept here and rethrown
        // by send.
        try {
          exchange->sink->begin(exchange->response);
        } catch (...) {
          exchange->sinkFailure = std::current_exception();
          return 0;  // libcurl stops the transfer
        }
      }
    }
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // "Content-Type: text/plain" is stored as "content-type" and "text/plain".
    // HttpResponse::header relies on the names being lower case. A line without a colon is
    // ignored.
    exchange->response.headers.emplace_back(asciiLower(trimmedHeaderPart(line.substr(0, colon))),
                                            std::string(trimmedHeaderPart(line.substr(colon + 1))));
  }
  return length;
}

std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* exchange = static_cast<Exchange*>(data);
  const std::size_t length = size * count;
  // bodyBytes never exceeds maxBodyBytes, so the subtraction cannot wrap, whereas adding length
  // first could overflow. With a cap of 10 and 8 bytes read, 2 are left and a piece of 3 is
  // refused whole.
  if (length > exchange->maxBodyBytes - exchange->bodyBytes) {
    exchange->tooLarge = true;
    return 0;  // libcurl stops the transfer
  }
  exchange->bodyBytes += length;
  // Restarts the idle limit, which runs from the latest piece of the body.
  exchange->lastDataAt = SteadyClock::now();
  if (exchange->sink == nullptr) {
    exchange->response.body.append(buffer, length);
    return length;
  }
  try {
    exchange->sink->write(std::string_view(buffer, length));
  } catch (...) {
    exchange->sinkFailure = std::current_exception();
    return 0;
  }
  return length;
}

// Sorts libcurl's codes into the error types callers tell apart: timeout, connection, TLS, memory,
// and a general HttpError for the rest. The timeout here comes from connecting, since send
// enforces the head and body limits itself.
[[noreturn]] void throwTransferFailure(CURLcode code, const std::string& url) {
  const std::string reason = curlLibrary().easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      throw TimeoutError("Sync server connection timed out");
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      throw SocketError("Sync server connection failed (" + reason + ")");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CLIENTCERT:
      throw TlsError("Secure connection to the sync server failed (" + reason + ")");
    case CURLE_OUT_OF_MEMORY:
      throw std::bad_alloc();
    default:
      throw HttpError("Sync answer could not be read (" + reason + ")", withoutQuery(url));
  }
}

// Uses libcurl's own URL parser, so the host judged here is read by the same rules as the one
// connected to. A URL that cannot be parsed counts as not loopback, and the transfer itself then
// reports the problem.
bool hasLoopbackHost(const std::string& url) {
  std::unique_ptr<CURLU, decltype(CurlLibrary::url_cleanup)> parsed(curlLibrary().url(), curlLibrary().url_cleanup);
  if (!parsed) throw std::bad_alloc();
  if (curlLibrary().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curlLibrary().url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
  std::string host = asciiLower(raw);
  curlLibrary().free(raw);
  // An IPv6 host comes back in brackets: "[::1]" becomes "::1" for the comparison.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return isLoopbackHost(host);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // The stored names are already lower case, so lowering the wanted name is enough. If a header is
  // repeated, the first value is returned.
  const std::string wanted = asciiLower(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

HttpBodyTooLargeError::HttpBodyTooLargeError(const std::string& url)
    : HttpError("Sync answer could not be read (answer too large)", withoutQuery(url)) {}

std::string withoutQuery(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

// The easy handle goes first; cleaning up the multi handle then closes every
// connection it kept for reuse.
struct HttpClient::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Handles() : multi(curlLibrary().multi_init()), easy(curlLibrary().easy_init()) {
    // A destructor does not run for an object whose constructor throws, so the handle that was
    // created is released here.
    if (multi == nullptr || easy == nullptr) {
      release();
      throw std::bad_alloc();
    }
  }
  ~Handles() { release(); }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  void release() {
    if (easy != nullptr) curlLibrary().easy_cleanup(easy);
    if (multi != nullptr) curlLibrary().multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }
};

HttpClient::HttpClient(std::chrono::milliseconds connectTimeout)
    : connectTimeout_(connectTimeout) {
  // Creating the handles opens libcurl if it is not open yet, so the constructor can throw what
  // curlLibrary throws.
  handles_ = std::make_unique<Handles>();
}

// Defined here because destroying the unique_ptr needs the complete Handles type.
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) {
  // Checked before the handle is touched. A line break in a name or value would start another
  // header line, and a colon in a name would shift where the value begins. The length of 3 is
  // given explicitly because the zero byte would otherwise end the set of characters.
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of("\r\n:", 0) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw ArgumentError("headers", "HTTP header contains a line break");
    }
  }

  CURL* easy = handles_->easy;
  curlLibrary().easy_reset(easy);  // keeps the connections of earlier requests for reuse
  Exchange exchange;
  exchange.easy = easy;
  exchange.maxBodyBytes = request.maxBodyBytes;
  exchange.sink = request.bodySink;

  struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curlLibrary().slist_free_all(list); }
    // On failure curl_slist_append returns null and leaves the old list valid, so list is replaced
    // only after success and the destructor can still free it.
    void add(const std::string& line) {
      curl_slist* next = curlLibrary().slist_append(list, line.c_str());
      if (next == nullptr) throw std::bad_alloc();
      list = next;
    }
  } headerList;
  for (const auto& [name, value] : request.headers) headerList.add(name + ": " + value);
  headerList.add("Expect:");  // send bodies at once, never wait for "100 Continue"

  static const std::string kEmpty;
  // libcurl does not copy the data given as POSTFIELDS, so body must refer to something that
  // outlives the transfer; the static empty string serves a POST without a body.
  const std::string& body = request.body ? *request.body : kEmpty;

  // The reset above cleared the previous request's options, so everything this request relies on
  // is set again from here on.
  curlLibrary().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curlLibrary().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curlLibrary().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back to the caller as its 3xx status, so the request's headers are not sent
  // on to another address.
  curlLibrary().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curlLibrary().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curlLibrary().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from collapsing "/../" and "/./" in the path, so the path goes out as written.
  curlLibrary().easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // An empty proxy turns every proxy off, the environment's included.
  if (hasLoopbackHost(request.url)) curlLibrary().easy_setopt(easy, CURLOPT_PROXY, "");
  // Refuses an announced length past the cap before any of the body is read;
  // a sink sees the head first, so it is told of the excess only as it arrives.
  if (request.bodySink == nullptr) {
    curlLibrary().easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
  }
  curlLibrary().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout_.count()));
  curlLibrary().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.list);
  curlLibrary().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curlLibrary().easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curlLibrary().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  curlLibrary().easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curlLibrary().easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onPrereq);
  curlLibrary().easy_setopt(easy, CURLOPT_PREREQDATA, &exchange);
  if (request.method == "GET") {
    curlLibrary().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" || request.body) {
    // Any other method with a body, such as PUT, uses the POST mechanism and then has its name
    // replaced. The size is passed separately because the body may contain zero bytes.
    curlLibrary().easy_setopt(easy, CURLOPT_POST, 1L);
    curlLibrary().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curlLibrary().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (request.method != "POST") curlLibrary().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    // A method without a body, such as DELETE, runs as a GET under another name.
    curlLibrary().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curlLibrary().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  struct Attached {
    CURLM* multi;
    CURL* easy;
    ~Attached() { curlLibrary().multi_remove_handle(multi, easy); }
  };
  if (curlLibrary().multi_add_handle(handles_->multi, easy) != CURLM_OK) throw std::bad_alloc();
  // Created after the handle was added and declared after exchange and headerList, so on every way
  // out the handle is detached before the data libcurl points to is destroyed.
  Attached attached{handles_->multi, easy};

  enum class Expired { none, head, body };
  Expired expired = Expired::none;
  int running = 1;
  while (running > 0) {
    const CURLMcode performed = curlLibrary().multi_perform(handles_->multi, &running);
    if (performed != CURLM_OK) {
      throw HttpError(std::string("Sync request failed (") + curlLibrary().multi_strerror(performed) + ")",
                      withoutQuery(request.url));
    }
    if (running == 0) break;

    // Connecting is bounded by libcurl itself; the head and body limits here.
    std::optional<SteadyClock::time_point> deadline;
    // After the head, a whole limit counts from headAt and the other kind from the last data. With
    // 400 ms and data at 1000 ms, the idle deadline is 1400 ms and moves with the next piece.
    // Before the request is sent there is no deadline here.
    if (exchange.headDone) {
      deadline = (request.bodyLimit == BodyLimit::whole ? exchange.headAt : exchange.lastDataAt) +
                 request.bodyTimeout;
    } else if (exchange.sent) {
      deadline = exchange.sentAt + request.headTimeout;
    }
    const auto now = SteadyClock::now();
    if (deadline && now >= *deadline) {
      expired = exchange.headDone ? Expired::body : Expired::head;
      break;
    }
    int waitMs = 1000;
    if (deadline) {
      // Rounding up matters: with 0.4 ms left, a wait of 0 would make the loop spin until the
      // deadline. The upper bound of one second fits the wait used when no deadline exists.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 1, 1000));
    }
    // Wakes on socket activity or after the wait; in both cases the loop performs again and checks
    // the deadline anew.
    curlLibrary().multi_poll(handles_->multi, nullptr, 0, waitMs, nullptr);
  }
  if (expired == Expired::head) throw TimeoutError("Sync server did not answer in time");
  if (expired == Expired::body) throw TimeoutError("Sync server answer arrived too slowly");

  CURLcode result = CURLE_OK;
  int left = 0;
  // The outcome of the transfer is reported through this queue, not by multi_perform, whose result
  // covers the multi handle alone.
  while (CURLMsg* message = curlLibrary().multi_info_read(handles_->multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  // The order counts: a callback that stops the transfer also makes libcurl report a write error.
  // Looking at the sink's exception and the size flag first keeps the real cause from being
  // replaced by a general HttpError.
  if (exchange.sinkFailure) std::rethrow_exception(exchange.sinkFailure);
  if (exchange.tooLarge || result == CURLE_FILESIZE_EXCEEDED) throw HttpBodyTooLargeError(request.url);
  if (result != CURLE_OK) throwTransferFailure(result, request.url);

  long status = 0;
  // Read again here because onHeader fills in the status only when there is a sink.
  curlLibrary().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

}  // namespace corvadel::sync
