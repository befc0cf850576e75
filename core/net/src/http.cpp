/*
 * Sends HTTP requests through libcurl and follows redirects itself instead of leaving them to
 * libcurl. Both send overloads lead into send_impl, which fixes one deadline for the whole chain
 * and calls run_hop until an answer is final or something fails. During a hop, on_header and
 * on_body fill a Hop on run_hop's stack, and run_hop turns that into a response or a failure.
 * Between hops the next address is resolved and checked, and the Authorization header is dropped.
 * Each hop has its own easy handle and connection, so calls share nothing here but libcurl's
 * one-time global set-up.
 */
#include "pelinar/core/http.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "pelinar/core/failure_text.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::core {

namespace {

using Clock = std::chrono::steady_clock;

// call_once makes concurrent first senders wait until the one that runs the set-up has finished.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Blanks and C0 controls around an address are dropped, as URL parsers do.
std::string_view trim_url(std::string_view url) {
  // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and
  // count as junk.
  auto junk = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && junk(url.front())) url.remove_prefix(1);
  while (!url.empty() && junk(url.back())) url.remove_suffix(1);
  return url;
}

// Header lines reach on_header with their line end still on, so CR and LF are dropped at the end
// only: " text/html\r\n" becomes "text/html".
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One deleter for three handle types: the pointer's type picks the libcurl function that frees it.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;

// What one hop collects while libcurl runs it.
struct Hop {
  CURL* curl = nullptr;
  // The most body bytes kept in memory; a body of exactly this size still fits.
  std::size_t cap = 0;
  // Null when the caller wants the body in the response.
  const HttpBodySink* sink = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // This flag and sink_stopped are set before on_body refuses a chunk, so run_hop can tell our own
  // stop from a real write error.
  bool too_large = false;
  bool sink_stopped = false;
  // The final answer's status line and every header are in; what fails now cuts its body.
  bool head_complete = false;
  // Asked of libcurl each time, because an interim answer's code is replaced by the final one's.
  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  // A redirect answer's body is not the caller's: decided once the headers are in.
  bool redirect_answer() const {
    // The method is not known here, so 307 and 308 count for every method. A POST answered with
    // 307 and a Location therefore has its body in the buffer, not in the sink, although send_impl
    // returns that answer as the final one.
    long code = status();
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return false;
    return std::any_of(headers.begin(), headers.end(), [](const auto& h) { return text::ascii_iequals(h.first, "location"); });
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    hop->headers.clear();  // a new answer (after 100 Continue, for one)
    hop->head_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    hop->head_complete = hop->status() >= 200;  // an interim 1xx answer is followed by another head
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits, so a value may hold colons of its own.
    hop->headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                              std::string(trim_blanks(line.substr(colon + 1))));
  }
  // Any other count would make libcurl abort the transfer as a write error.
  return size * count;
}

// A body whose length the server announced gets its room at once (within the cap): grown by
// doubling, a large answer would for a moment be held one and a half times over.
void reserve_announced_length(Hop& hop) {
  // The length is only what the server claims: above the cap nothing is reserved, and on_body
  // still counts the bytes that really arrive.
  curl_off_t length = -1;
  if (curl_easy_getinfo(hop.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
      static_cast<std::uint64_t>(length) <= hop.cap)
    hop.body.reserve(static_cast<std::size_t>(length));
}

// Hands each chunk to the caller's sink or appends it to hop->body. The cap limits the buffer
// only; a sink gets as much as it accepts.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view chunk(data, size * count);
  // An error answer's body is kept like any other, so the caller reads it with the status.
  if (hop->sink && hop->status() < 400 && !hop->redirect_answer()) {
    if (!(*hop->sink)(chunk)) {
      hop->sink_stopped = true;
      // Taking fewer bytes than offered ends the transfer with CURLE_WRITE_ERROR.
      return 0;
    }
    return chunk.size();
  }
  // Tested before the append, so the buffer never passes the cap and keeps what it has: with a cap
  // of 10 and 8 bytes held, a chunk of 2 fits, while a chunk of 4 stops the transfer and leaves
  // the 8.
  if (hop->body.size() + chunk.size() > hop->cap) {
    // Reading on would only fill memory with an answer nobody can use.
    hop->too_large = true;
    return 0;
  }
  if (hop->body.empty()) reserve_announced_length(*hop);
  hop->body.append(chunk);
  return chunk.size();
}

// libcurl calls this after its own set-up of the context and before the handshake, so the profile
// is applied on top of the options set in run_hop. If it cannot be applied, the error code ends
// the attempt instead of letting it go on with other settings.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto& s = *static_cast<const HttpSettings*>(user);
  return apply_tls_profile(static_cast<ssl_ctx_st*>(ssl_ctx), s.tls, s.trust) ? CURLE_OK : CURLE_SSL_CIPHER;
}

// Methods meant to change nothing on the server, so a 307 or 308, which keeps method and body, may
// repeat them unasked. For other methods such an answer is final. The comparison is
// case-sensitive.
bool follows_307(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// Setting a relative address on a handle that already holds a URL resolves it against that URL:
// from the path /x/y, "z" leads to /x/z and "/z" to /z, while an absolute address replaces
// everything.
std::expected<std::string, std::string> resolve_location(const std::string& base, std::string_view location) {
  UrlHandle u(curl_url());
  if (!u) return std::unexpected(std::string("out of memory"));
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  std::string loc(trim_url(location));
  // The flag lets schemes that libcurl does not speak pass the parser, so that send_impl refuses
  // them with a message that names the address.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, loc.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return std::unexpected(fmt::format("{}: {}", curl_url_strerror(rc), loc));
  char* out = nullptr;
  if (auto rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  std::string s(out);
  curl_free(out);
  return s;
}

// Needs at least one character after "://". "http" does not match an https address, because the
// three characters after its first four are "s:/".
bool scheme_is(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() + 3 && text::ascii_iequals(url.substr(0, scheme.size()), scheme) &&
         url.substr(scheme.size(), 3) == "://";
}

// One hop's request. The body stays where the caller keeps it: a large upload is not copied for
// the redirects that might drop it.
struct HopRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Points into the caller's HttpRequest; null without a body or once a redirect has dropped it.
  const std::string* body = nullptr;
};

struct HopResult {
  HttpResponse response;
  bool sink_stopped = false;
};

// Performs one request without following redirects. An answer with status 404 or 500 is a result;
// a failure means that libcurl ended the transfer for a reason other than our own stop.
std::expected<HopResult, HttpFailure> run_hop(const HttpSettings& s, const HopRequest& req,
                                              std::optional<Clock::time_point> deadline, const HttpBodySink* sink) {
  EasyHandle easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpFailure{"libcurl: out of memory", std::nullopt});
  CURL* c = easy.get();
  // Zeroed, so that an empty first byte later shows that libcurl wrote no message of its own.
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  Hop hop;
  hop.curl = c;
  hop.cap = s.body_cap;
  hop.sink = sink;
  TlsProfile profile = s.tls;

  HeaderList headers;
  auto add_header = [&](const std::string& line) {
    // Appending to a list that is not empty returns the same head. The old pointer is therefore
    // released before reset; otherwise reset would free the list it is about to hold.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  bool has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    if (text::ascii_iequals(name, "content-type")) has_content_type = true;
    // libcurl takes "Name:" without a value as an order to leave the header out; "Name;" sends it
    // with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  add_header("Expect:");  // no 100-continue round trip for larger bodies
  if (req.body && !has_content_type) add_header("Content-Type:");  // not libcurl's form type

  std::string url(trim_url(req.url));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // send_impl checks the scheme of redirect targets only; for the first address this option
  // refuses anything else.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which would not suit a program with
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty string, unlike an unset option, also overrides the proxy variables of the
  // environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  if (deadline) {
    // Each hop gets what is left of the total: with 20 s in all and 12 s used, 8000 ms. A deadline
    // already passed becomes 1 ms, because 0 would mean no limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
  }
  // A stall limit: the transfer fails when it stays below 1 byte per second for this long. libcurl
  // takes whole seconds here and 0 switches the check off, so 1500 ms becomes 2 and 0 ms becomes
  // 1.
  if (s.read_timeout) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(*s.read_timeout).count())));
  }
  // TLS: our profile on libcurl's context, our anchors only, no session kept.
  curl_easy_setopt(c, CURLOPT_SSLVERSION,
                   profile == TlsProfile::PostQuantum ? (CURL_SSLVERSION_TLSv1_3 | CURL_SSLVERSION_MAX_TLSv1_3)
                                                      : (CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3));
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &s);

  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    // With a custom method "HEAD" alone, libcurl would wait for a body that never comes.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body && req.method != "GET" && req.method != "HEAD") {
    // The explicit size lets the body hold NUL bytes. libcurl does not copy the data, so the
    // caller's string must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A transfer that we stopped ourselves still gives a result, with its status, its headers and
  // the body kept so far.
  bool stopped_by_us = rc == CURLE_WRITE_ERROR && (hop.too_large || hop.sink_stopped);
  if (rc != CURLE_OK && !stopped_by_us) {
    long os_errno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno);
    HttpFailure failure{curl_failure_text(rc, os_errno, errbuf[0] ? errbuf.data() : curl_easy_strerror(rc)),
                        std::nullopt};
    // The head is complete, so status and headers travel with the failure. The partial body is
    // left out, and body_cut holds the reason.
    if (hop.head_complete) {
      HttpResponse cut;
      cut.status = static_cast<int>(status);
      cut.url = std::move(url);
      cut.headers = std::move(hop.headers);
      cut.body_cap = s.body_cap;
      cut.body_cut = failure.message;
      failure.cut_answer = std::move(cut);
    }
    return std::unexpected(std::move(failure));
  }
  HopResult out;
  out.response.status = static_cast<int>(status);
  out.response.url = std::move(url);
  out.response.headers = std::move(hop.headers);
  out.response.body = std::move(hop.body);
  out.response.body_too_large = hop.too_large;
  out.response.body_cap = s.body_cap;
  out.sink_stopped = hop.sink_stopped;
  return out;
}

// Whether this answer leads on to another request rather than being the final one.
bool is_followed_redirect(const HttpResponse& r, std::string_view method) {
  // A POST answered with 303 is followed, a POST answered with 307 is not, and a 302 without a
  // Location is final.
  int st = r.status;
  return r.header("location") && (st == 301 || st == 302 || st == 303 || ((st == 307 || st == 308) && follows_307(method)));
}

HttpResult send_impl(const HttpSettings& s, const HttpRequest& first, const HttpBodySink* sink) {
  global_init_once();
  std::optional<Clock::time_point> deadline;
  if (s.total_timeout) deadline = Clock::now() + *s.total_timeout;

  // Method, address and headers are copied because redirects change them.
  HopRequest req{first.method, first.url, first.headers, first.body ? &*first.body : nullptr};
  for (unsigned followed = 0;; ++followed) {
    auto hop = run_hop(s, req, deadline, sink);
    if (!hop) {
      // A redirect answer cut while its body arrived is no final answer: no answer came at all.
      if (hop.error().cut_answer && is_followed_redirect(*hop.error().cut_answer, req.method)) hop.error().cut_answer.reset();
      return std::unexpected(std::move(hop.error()));
    }
    HttpResponse& r = hop->response;
    if (hop->sink_stopped) return std::move(r);
    if (!is_followed_redirect(r, req.method)) return std::move(r);
    auto failed = [](std::string message) { return std::unexpected(HttpFailure{std::move(message), std::nullopt}); };
    // Counted in redirects, not requests: with a maximum of 5, up to six requests go out and the
    // sixth answer must be final.
    if (followed >= s.max_redirects) return failed(too_many_redirects_text(s.max_redirects));

    // Relative targets are resolved against the address of this hop, not of the first.
    auto next = resolve_location(r.url, *r.header("location"));
    if (!next) return failed("presmerovanie na neplatnú adresu: " + next.error());
    if (!scheme_is(*next, "http") && !scheme_is(*next, "https"))
      return failed("presmerovanie na nepodporovanú adresu: " + *next);
    if (s.refuse_downgrade && scheme_is(r.url, "https") && scheme_is(*next, "http"))
      return failed("presmerovanie z https na nešifrované http: " + *next);
    // The caller's check sees the absolute address before any connection to it; the text it
    // returns becomes the failure.
    if (s.redirect_check)
      if (auto refused = s.redirect_check(*next)) return failed(std::move(*refused));

    // A POST goes on as a GET without a body, while HEAD stays HEAD. After 307 and 308 both method
    // and body are kept.
    if (r.status == 301 || r.status == 302 || r.status == 303) {
      if (req.method != "GET" && req.method != "HEAD") req.method = "GET";
      req.body = nullptr;
    }
    // Credentials belong to the address they were given for.
    std::erase_if(req.headers, [](const auto& h) { return text::ascii_iequals(h.first, "authorization"); });
    req.url = std::move(*next);
  }
}

}  // namespace

// Of repeated headers the first wins. The view points into `headers` and must not outlive the
// response.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::ascii_iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

// Gives the complete text or an error, never a part of it.
std::expected<std::string, std::string> HttpResponse::text() const {
  if (body_cut) return std::unexpected(*body_cut);
  if (body_too_large) return std::unexpected(body_too_large_text(body_cap));
  return text::lossy_utf8(body);
}

HttpResult HttpAgent::send(const HttpRequest& request) const { return send_impl(settings_, request, nullptr); }

HttpResult HttpAgent::send(const HttpRequest& request, const HttpBodySink& sink) const {
  return send_impl(settings_, request, &sink);
}

// For callers to whom status and headers are enough: a cut answer becomes a result, whose text()
// still reports the failure. A failure without a cut answer passes through unchanged.
HttpResult answer_even_if_cut(HttpResult result) {
  if (result || !result.error().cut_answer) return result;
  HttpResponse cut = std::move(*result.error().cut_answer);
  return cut;
}

// Common failures get a Slovak wording; the others keep libcurl's text.
std::string curl_failure_text(int code, long os_errno, std::string_view curl_text) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return said_in_slovak(CommonFailure::NameNotFound, curl_text);
    case CURLE_OPERATION_TIMEDOUT: return said_in_slovak(CommonFailure::TimedOut, curl_text);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR: return said_in_slovak(CommonFailure::UntrustedCertificate, curl_text);
    // "Couldn't connect" covers every way a connect fails; the socket's errno tells which.
    case CURLE_COULDNT_CONNECT:
      if (auto common = errno_common_failure(static_cast<int>(os_errno))) return said_in_slovak(*common, curl_text);
      return std::string(curl_text);
    default: return std::string(curl_text);
  }
}

// There is no fall-back to the shared profile: a server that lacks TLS 1.3 or X25519MLKEM768 fails
// the handshake.
HttpAgent pq_http_agent(const ExtraTrustAnchors& trust) {
  HttpSettings s;
  s.trust = trust;
  s.user_agent = "Pelinar/0.2";
  s.connect_timeout = std::chrono::seconds(30);
  s.total_timeout = std::chrono::seconds(20);
  s.max_redirects = 5;
  s.refuse_downgrade = true;
  s.tls = TlsProfile::PostQuantum;
  return HttpAgent(std::move(s));
}

std::string too_many_redirects_text(unsigned cap) { return fmt::format("príliš veľa presmerovaní (viac ako {})", cap); }

std::string body_too_large_text(std::size_t cap) {
  return fmt::format("odpoveď servera je dlhšia ako {} MiB", cap / (1024 * 1024));
}

}  // namespace pelinar::core
