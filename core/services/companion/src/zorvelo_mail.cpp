/*
 * Reads mail threads and mail accounts from the Zorvelo server and sends messages through it. Each
 * call loads the profile for the server address, and the reading calls add the company filter from
 * it. Message HTML is sanitized before a thread is returned, and a sent message counts as sent
 * only when the server's answer says so.
 */
#include "pelinar/core/zorvelo_mail.hpp"

#include <fmt/format.h>

#include "pelinar/core/profile.hpp"
#include "pelinar/core/sanitize.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

namespace {

// The search text as the server takes it: the URL's own delimiters would cut or split the query.
std::string cleaned_search(std::string_view q) {
  // The delimiters are dropped, not encoded: "a&b?" searches for "ab". Other characters, percent
  // signs included, stay as typed.
  std::string out;
  out.reserve(q.size());
  for (char c : q)
    if (c != '#' && c != '&' && c != '?') out += c;
  return out;
}

}  // namespace

Result<std::vector<ZorveloVlakno>> zorvelo_posta(Store& store, std::int64_t ucet, std::string_view label,
                                                 std::string_view q, std::uint32_t limit,
                                                 const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  std::string path = fmt::format("/api/pelinar/posta?ucet={}&label={}&limit={}&q={}{}", ucet, label,
                                 limit, cleaned_search(q),
                                 ws_query(profile->zorvelo.firmy));
  return zorvelo_get<std::vector<ZorveloVlakno>>(profile->zorvelo.url, path, link);
}

Result<ZorveloVlaknoDetail> zorvelo_posta_vlakno(Store& store, std::int64_t id, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  std::string path = fmt::format("/api/pelinar/posta/{}?x=1{}", id, ws_query(profile->zorvelo.firmy));
  auto thread = zorvelo_get<ZorveloVlaknoDetail>(profile->zorvelo.url, path, link);
  if (!thread) return std::unexpected(thread.error());
  // The sanitized text replaces the received HTML in the thread, so callers never get the raw
  // markup. Empty bodies are skipped.
  for (auto& sprava : thread->spravy)
    if (!sprava.html.empty()) sprava.html = sanitize_html_keep_style(sprava.html);
  return thread;
}

Result<std::vector<ZorveloPostaUcet>> zorvelo_posta_ucty(Store& store, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  std::string path = fmt::format("/api/pelinar/posta-ucty?x=1{}", ws_query(profile->zorvelo.firmy));
  return zorvelo_get<std::vector<ZorveloPostaUcet>>(profile->zorvelo.url, path, link);
}

// A message that belongs to no thread still carries "vlakno_id", set to null, so the body has the
// same eight keys every time.
std::string posta_odoslanie_body(const PostaOdoslanie& sprava) {
  // The value's map keeps its keys in ascending byte order, which is the order the server reads.
  json::Value body = {
      {"bcc", sprava.bcc},
      {"cc", sprava.cc},
      {"html", sprava.html},
      {"in_reply_to", sprava.in_reply_to},
      {"subject", sprava.subject},
      {"to", sprava.to},
      {"ucet_id", sprava.ucet_id},
      {"vlakno_id", sprava.vlakno_id ? json::Value(*sprava.vlakno_id) : json::Value(nullptr)},
  };
  return json::dump(body);
}

// There are three ways to fail: the request fails, the answer cannot be read, or the answer says
// the message was not sent.
Result<PostaOdoslane> zorvelo_posta_odoslat(Store& store, const PostaOdoslanie& sprava, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto response = zorvelo_send(profile->zorvelo.url, {"POST", "/api/pelinar/posta-odoslat", posta_odoslanie_body(sprava)},
                               ZorveloAccess::Write, link);
  if (!response) return std::unexpected(response.error());
  auto answer = read_zorvelo_answer<PostaOdoslane>(*response);
  // An unreadable answer does not prove that the message stayed unsent, as the server had already
  // accepted the request.
  if (!answer) return std::unexpected(zorvelo_answer_error(answer.error()));
  // The server kept the message unsent: the composer must stay open with it.
  if (!answer->ok) return std::unexpected(CoreError::other(std::string(kZorveloNotSentText)));
  return std::move(*answer);
}

}  // namespace pelinar::core
