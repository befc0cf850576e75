// The HTTP agent: one request (and the redirects it leads to) over libcurl, on the program's
// own TLS stack.
//
// Owns: the agent settings (user agent, time limits, redirect cap and rules, TLS profile, body
// cap), the request and answer records, the transport failure, and the two agents that every
// caller shares the rules of: `pq_http_agent` (companion server, profile sync) and the agents
// built on the shared TLS profile (DAV, the assistant).
//
// An agent is a value: each `send` makes its own libcurl handle per hop and drops it, so no
// connection, session or cookie survives a request. Redirects are followed here, not by libcurl,
// because the rules are ours: 301/302/303 become a GET without body (GET and HEAD keep their
// method), 307/308 are followed only for GET, HEAD, OPTIONS and TRACE (for any other method that
// answer is the final one), and the Authorization header never goes to a redirected request. One
// hop more than the cap is a failure. The whole-request limit counts from the first byte sent to
// the end of the last answer, across every hop.
//
// TLS comes from core/tls (`apply_tls_profile` on libcurl's context): its versions, groups, suites
// and built-in anchors with the settings' extra ones; libcurl loads no CA file of its own. No
// proxy is used, none taken from the environment. Only http and https are spoken.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelinar/core/tls.hpp"

namespace pelinar::core {

inline constexpr std::size_t kHttpBodyCap = 10 * 1024 * 1024;  // 10 MiB read as text

struct HttpSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{30'000};
  // Whole request, every hop, connecting and reading included; none: no such limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // A transfer that receives nothing for this long fails (long streams without a total limit).
  std::optional<std::chrono::milliseconds> read_timeout;
  unsigned max_redirects = 5;
  // A redirect from https to plain http is a failure (servers reached over post-quantum TLS only).
  bool refuse_downgrade = false;
  // Asked before a redirect is followed: a text refuses it, and the request fails with that text.
  std::function<std::optional<std::string>(std::string_view next_url)> redirect_check;
  TlsProfile tls = TlsProfile::Shared;
  // Trusted beside the built-in anchors (only `own_stack`: the agent speaks the own stack alone).
  ExtraTrustAnchors trust;
  // Bytes of an answer body kept; a longer body is cut there and marked (HttpResponse::body_too_large).
  std::size_t body_cap = kHttpBodyCap;
};

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, POST, PUT, DELETE, PROPFIND, REPORT, …
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  std::string url;  // the address that gave this answer (after redirects)
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
  std::string body;             // raw bytes, at most the agent's body cap
  bool body_too_large = false;  // the answer was longer than the cap (its body is then unusable)
  std::size_t body_cap = kHttpBodyCap;
  // Set when the status and headers arrived but the body did not (see HttpFailure::cut_answer):
  // the failure that cut it, a time limit or a broken connection. The body is then unusable.
  std::optional<std::string> body_cut;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body as UTF-8 text, invalid sequences replaced by U+FFFD; the reading error's text when
  // it was cut or longer than the cap.
  std::expected<std::string, std::string> text() const;
};

// No complete HTTP answer: name resolution, connection, TLS, time limit, too many redirects, a
// malformed answer, or the final answer's body cut short. `message` is the HTTP client's own
// description, the common failures said in Slovak first (curl_failure_text).
struct HttpFailure {
  std::string message;
  // The final answer when its status line and every header had arrived and the failure came
  // while its body was arriving: status, headers and address, `body_cut` holding `message`. A
  // caller whose protocol reads the body as a step of its own reports the failure there
  // (answer_even_if_cut); for every other caller the exchange simply failed.
  std::optional<HttpResponse> cut_answer;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// Receives the body of the final answer piece by piece instead of keeping it; answering false
// stops the transfer (the result then carries what arrived before, with an empty body).
using HttpBodySink = std::function<bool(std::string_view chunk)>;

class HttpAgent {
 public:
  explicit HttpAgent(HttpSettings settings) : settings_(std::move(settings)) {}

  HttpResult send(const HttpRequest& request) const;
  // The body of the final answer goes to `sink` when its status is below 400 (bodies of redirect
  // answers are dropped; an error answer's body is kept in the result as usual).
  HttpResult send(const HttpRequest& request, const HttpBodySink& sink) const;

  const HttpSettings& settings() const { return settings_; }

 private:
  HttpSettings settings_;
};

// The agent of the companion server and the profile sync: "Pelinar/0.2", 30 s to connect, 20 s
// for the whole request, at most 5 redirects and never from https to http, TLS 1.3 with
// X25519MLKEM768 only; `trust` beside the built-in anchors.
HttpAgent pq_http_agent(const ExtraTrustAnchors& trust);

// The answer whose body a failure cut, in place of that failure; any other result unchanged.
HttpResult answer_even_if_cut(HttpResult result);

// ---- helpers, public for their tests
// The text of the failure after one hop too many.
std::string too_many_redirects_text(unsigned cap);
// The reading error of a body longer than the cap.
std::string body_too_large_text(std::size_t cap);
// The failure text of a libcurl result `code` (a CURLcode) whose own text is `curl_text`: a name
// that does not resolve, a refused connection (by the socket's `os_errno`), a time-out and an
// untrusted certificate are said in Slovak before it; any other code keeps libcurl's text.
std::string curl_failure_text(int code, long os_errno, std::string_view curl_text);

}  // namespace pelinar::core
