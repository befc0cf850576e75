// The Ollama client's requests: chat, model list, version; and the answer clean-up.
#include <fmt/format.h>

#include "pelinar/core/ai_ochrana.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// ---- the answers as read; other fields are ignored
struct ChatMessage {
  std::string content;
};
// Both parts are optional because an answer may carry either one: ollama_chat looks at error first
// and takes a missing message as empty text.
struct ChatAnswer {
  std::optional<ChatMessage> message;
  std::optional<std::string> error;
};
struct ModelName {
  std::string name;
};
template <class Model>
struct ModelList {
  std::vector<Model> models;
};
struct VersionAnswer {
  std::string version;
};

}  // namespace

namespace json {
template <>
struct RecordTraits<ChatMessage> {
  static constexpr std::string_view name = "Msg";
  static constexpr std::array fields{field<&ChatMessage::content>("content", kRequired)};
};
template <>
struct RecordTraits<ChatAnswer> {
  static constexpr std::string_view name = "Resp";
  static constexpr std::array fields{field<&ChatAnswer::message>("message"), field<&ChatAnswer::error>("error")};
};
template <>
struct RecordTraits<ModelName> {
  static constexpr std::string_view name = "Model";
  static constexpr std::array fields{field<&ModelName::name>("name", kRequired)};
};
// Only the name must be present; an entry without digest or size is still accepted.
template <>
struct RecordTraits<OllamaModel> {
  static constexpr std::string_view name = "M";
  static constexpr std::array fields{field<&OllamaModel::name>("name", kRequired), field<&OllamaModel::digest>("digest"),
                                     field<&OllamaModel::size>("size")};
};
// models is not required, so an answer without it is not refused for that.
template <class Model>
struct RecordTraits<ModelList<Model>> {
  static constexpr std::string_view name = "Tags";
  static constexpr std::array fields{field<&ModelList<Model>::models>("models")};
};
template <>
struct RecordTraits<VersionAnswer> {
  static constexpr std::string_view name = "V";
  static constexpr std::array fields{field<&VersionAnswer::version>("version", kRequired)};
};
}  // namespace json

namespace {

std::string status_failure_text(const HttpResponse& r) { return fmt::format("{}: status code {}", r.url, r.status); }

// One request to the server: the answer with a status below 400 (its body possibly cut, which
// reading it reports), or the client's error text.
std::expected<HttpResponse, std::string> request(const OllamaServer& server, std::string method, std::string_view path,
                                                 std::optional<std::string> body, int* failed_status = nullptr) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = ollama_endpoint(server.url, path);
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
  }
  auto answer = answer_even_if_cut(ollama_http_agent(server.may_leave_device, server.request_limit).send(req));
  if (!answer) return std::unexpected(answer.error().message);
  // The status is judged before the size, so an oversized error page is still reported by its
  // status. failed_status is written only here; a request that got no answer leaves the caller's
  // value as it was.
  if (answer->status >= 400) {
    if (failed_status) *failed_status = answer->status;
    return std::unexpected(status_failure_text(*answer));
  }
  if (answer->body_too_large) return std::unexpected(body_too_large_text(answer->body_cap));
  return std::move(*answer);
}

// The second half of an exchange: request has already dealt with status and size, so what can
// still fail here is a cut body or JSON that does not fit T.
template <class T>
Result<T> read_answer(const HttpResponse& answer) {
  // Reading a body that never arrived whole fails with the client's own text, as reading fails.
  if (answer.body_cut) return std::unexpected(CoreError::other(*answer.body_cut));
  auto read = json::from_text<T>(answer.body);
  if (!read) return std::unexpected(CoreError::other(json_read_failure_text(read.error().message())));
  return std::move(*read);
}

// Model decides how much of each entry is read: ModelName takes the name alone, OllamaModel also
// digest and size. A server with no models gives an empty vector, which is success and not an
// error.
template <class Model>
Result<std::vector<Model>> list_models(const OllamaServer& server) {
  auto answer = request(server, "GET", "/api/tags", std::nullopt);
  if (!answer) return std::unexpected(CoreError::other("Ollama neodpovedá: " + answer.error()));
  auto tags = read_answer<ModelList<Model>>(*answer);
  if (!tags) return std::unexpected(tags.error());
  return std::move(tags->models);
}

// The search resumes where the erasure happened, so what moves up is looked at again: "****" goes
// completely and "***" leaves "*". The pattern must not be empty, since an empty match erases
// nothing and the loop would not end.
void remove_all(std::string& s, std::string_view what) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

}  // namespace

// pull_model starts from the settings of this agent and changes only the time limits, so a change
// to the redirect rules here reaches downloads too.
HttpAgent ollama_http_agent(bool may_leave_device, std::chrono::milliseconds request_limit) {
  HttpSettings s;
  s.connect_timeout = std::chrono::seconds(2);
  s.total_timeout = request_limit;
  s.max_redirects = 5;
  s.tls = TlsProfile::Shared;
  // For a server that must stay on this device, checking the first address is not enough, since a
  // redirect could carry the request elsewhere. nullopt lets a redirect through; a text gives the
  // reason for refusing it.
  if (!may_leave_device) {
    s.redirect_check = [](std::string_view next) -> std::optional<std::string> {
      if (!is_off_device_url(next)) return std::nullopt;
      return fmt::format("presmerovanie na {} mimo tohto zariadenia nie je povolené", link_host(next));
    };
  }
  return HttpAgent(std::move(s));
}

// Every trailing slash of the base goes, so path must bring its own: "base//" and "/api/tags" give
// "base/api/tags".
std::string ollama_endpoint(std::string_view base_url, std::string_view path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

// Cuts each run of three or more line feeds to two, so four in a row between "a" and "b" leave one
// blank line there. Only directly adjacent line feeds form a run; a space or '\r' between them
// starts a new one.
std::string limit_line_feed_runs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '\n') {
      out.push_back(s[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i < s.size() && s[i] == '\n') ++run, ++i;
    out.append(run >= 3 ? 2 : run, '\n');
  }
  return out;
}

std::string json_read_failure_text(std::string_view message) { return fmt::format("Failed to read JSON: {}", message); }

Result<std::string> ollama_chat(const OllamaServer& server, std::string_view model, std::string_view system,
                                std::string_view user) {
  // With stream off the answer is a single JSON object, which read_answer can parse in one go.
  json::Ordered request_body = {
      {"model", std::string(model)},
      {"stream", false},
      {"options", {{"temperature", 0.3}, {"num_ctx", 8192}}},
      {"messages", json::Ordered::array({{{"role", "system"}, {"content", std::string(system)}},
                                         {{"role", "user"}, {"content", std::string(user)}}})}};
  std::string body = json::dump(request_body);

  // Stays 0 unless the server answered with 400 or above, so a failed connection is not mistaken
  // for the 404 that is reported as a missing model.
  int status = 0;
  auto answer = request(server, "POST", "/api/chat", std::move(body), &status);
  if (!answer) {
    if (status == 404) return std::unexpected(CoreError::other(fmt::format("model „{}“ v Ollame nie je — stiahni ho: ollama pull {}", model, model)));
    return std::unexpected(CoreError::other("Ollama: " + answer.error()));
  }
  auto read = read_answer<ChatAnswer>(*answer);
  if (!read) return std::unexpected(read.error());
  // An error can also arrive in the body of an answer whose status was below 400.
  if (read->error) return std::unexpected(CoreError::other("Ollama: " + *read->error));
  std::string_view content = read->message ? std::string_view(read->message->content) : std::string_view();
  // Drops everything up to and including the first closing tag, which is 8 bytes long; without the
  // tag the content stays whole. content is a view into read, so read must outlive it.
  if (auto think = content.find("</think>"); think != std::string_view::npos) content.remove_prefix(think + 8);
  return clean_ai_answer(content);
}

std::string clean_ai_answer(std::string_view text) {
  std::string_view t = unicode::trim(text);
  auto enclosed = [&](std::string_view open, std::string_view close) {
    // The minimum of 3 leaves a bare pair of straight quotes as it is, and the sum of the sizes
    // keeps the opening and closing marks from sharing bytes.
    return t.size() >= 3 && t.size() >= open.size() + close.size() && t.starts_with(open) && t.ends_with(close);
  };
  if (enclosed("\"", "\"")) {
    t = unicode::trim(t.substr(1, t.size() - 2));
  } else if (enclosed("„", "“")) {
    // Each of these two quotes takes three bytes in UTF-8, hence 3 and 6.
    t = unicode::trim(t.substr(3, t.size() - 6));
  }
  std::string s(t);
  // The asterisks go before the line feeds are limited, because removing a line that held only
  // "**" joins the feeds around it: two above and two below become a run of four, which is then
  // cut to two.
  remove_all(s, "**");
  s = limit_line_feed_runs(s);
  // Trimmed again because removing the markers can bare spaces at the ends: "** Ahoj **" is " Ahoj
  // " by now.
  return std::string(unicode::trim(s));
}

// Succeeds with an empty list when the server has no models, which lets ensure_ollama_running use
// it as its test of whether the server answers.
Result<std::vector<std::string>> ollama_model_names(const OllamaServer& server) {
  auto models = list_models<ModelName>(server);
  if (!models) return std::unexpected(models.error());
  std::vector<std::string> names;
  names.reserve(models->size());
  for (auto& m : *models) names.push_back(std::move(m.name));
  return names;
}

Result<std::vector<OllamaModel>> ollama_models_detail(const OllamaServer& server) { return list_models<OllamaModel>(server); }

Result<std::string> ollama_version(const OllamaServer& server) {
  auto answer = request(server, "GET", "/api/version", std::nullopt);
  if (!answer) return std::unexpected(CoreError::other("Ollama neodpovedá: " + answer.error()));
  auto v = read_answer<VersionAnswer>(*answer);
  if (!v) return std::unexpected(v.error());
  return std::move(v->version);
}

}  // namespace pelinar::core
