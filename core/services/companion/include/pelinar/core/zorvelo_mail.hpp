// The companion server's shared mailboxes: their list, a mailbox's threads, one thread with its
// messages, and a message sent from a mailbox through the server.
//
// Every call loads the settings document, takes the paired base and the device's token and asks
// the server afresh (zorvelo_connection); nothing is kept. The lists and threads narrow to the
// companies chosen in the settings through the "ws" query piece. HTML of a thread's messages
// passes the display policy of received mail before it leaves here; addresses in the records are
// handed on as data and never opened by the back end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/json_struct.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

// One thread of a mailbox's list.
struct ZorveloVlakno {
  std::int64_t id = 0;
  std::string predmet;
  std::optional<std::string> datum;
  bool precitane = false;
  bool hviezdicka = false;
  std::optional<std::int64_t> ucet_id;
  std::string od_email;
  std::string od_meno;
  std::string komu;
  std::string smer;  // "outbound": written from the companion mailbox
  std::string uryvok;
  std::uint32_t pocet = 0;
  bool prilohy = false;
};

// One attachment of a message, downloaded with zorvelo_priloha.
struct ZorveloPriloha {
  std::string nazov;
  // Unsigned 64-bit bytes; spelled unsigned long long because std::uint64_t is also size_t
  // here and would be named "usize" in the reader's messages.
  unsigned long long velkost = 0;
  std::string url;
};

// One message of a thread.
struct ZorveloSprava {
  std::int64_t id = 0;
  std::string message_id;
  std::string od_email;
  std::string od_meno;
  std::string komu;
  std::string kopia;
  std::string predmet;
  std::string html;
  std::string text;
  std::string smer;
  std::optional<std::string> datum;
  std::vector<ZorveloPriloha> prilohy;
};

// One thread with its messages in the server's order (the last is the newest).
struct ZorveloVlaknoDetail {
  std::int64_t id = 0;
  std::string predmet;
  std::optional<std::int64_t> ucet_id;
  bool hviezdicka = false;
  std::vector<ZorveloSprava> spravy;
};

// One shared mailbox this device may see.
struct ZorveloPostaUcet {
  std::int64_t id = 0;
  std::string nazov;
  std::string email;
  std::optional<std::int64_t> firma_id;
  std::string typ;
  std::uint32_t neprecitane = 0;
};

// A message to send from a shared mailbox; no thread for a new one.
struct PostaOdoslanie {
  std::int64_t ucet_id = 0;
  std::optional<std::int64_t> vlakno_id;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string html;
  std::string in_reply_to;  // empty when the message answers none
};

// The server's acknowledgement of a send.
struct PostaOdoslane {
  bool ok = false;
  std::optional<std::int64_t> message_id;
  std::optional<std::int64_t> thread_id;
};

// A send the server answered with "ok": false.
inline constexpr std::string_view kZorveloNotSentText = "Zorvelo správu neodoslalo.";

// How many threads a list asks for when the caller names no limit.
inline constexpr std::uint32_t kZorveloThreadLimit = 60;

// The thread list of mailbox `ucet`: "#", "&" and "?" dropped from the search text; the server's
// list as it came.
Result<std::vector<ZorveloVlakno>> zorvelo_posta(Store& store, std::int64_t ucet, std::string_view label,
                                                 std::string_view q, std::uint32_t limit,
                                                 const ZorveloLink& link);

// One thread, every non-empty HTML body cleaned by the display policy of received mail.
Result<ZorveloVlaknoDetail> zorvelo_posta_vlakno(Store& store, std::int64_t id, const ZorveloLink& link);

// The shared mailboxes as the server lists them (order and duplicates kept).
Result<std::vector<ZorveloPostaUcet>> zorvelo_posta_ucty(Store& store, const ZorveloLink& link);

// Posts the message (keys in ascending byte order); an answer with "ok": false is the failure
// kZorveloNotSentText.
Result<PostaOdoslane> zorvelo_posta_odoslat(Store& store, const PostaOdoslanie& sprava,
                                            const ZorveloLink& link);

// The request body of a send: compact, keys in ascending byte order.
std::string posta_odoslanie_body(const PostaOdoslanie& sprava);

}  // namespace pelinar::core

namespace pelinar::core::json {

template <>
struct RecordTraits<ZorveloVlakno> {
  using T = ZorveloVlakno;
  static constexpr std::string_view name = "ZorveloVlakno";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::predmet>("predmet", kRequired),
      field<&T::datum>("datum", kOptional),
      field<&T::precitane>("precitane", kRequired),
      field<&T::hviezdicka>("hviezdicka", kRequired),
      field<&T::ucet_id>("ucet_id", kOptional),
      field<&T::od_email>("od_email"),
      field<&T::od_meno>("od_meno"),
      field<&T::komu>("komu"),
      field<&T::smer>("smer"),
      field<&T::uryvok>("uryvok"),
      field<&T::pocet>("pocet"),
      field<&T::prilohy>("prilohy"),
  };
};

template <>
struct RecordTraits<ZorveloPriloha> {
  using T = ZorveloPriloha;
  static constexpr std::string_view name = "ZorveloPriloha";
  static constexpr std::array fields{
      field<&T::nazov>("nazov", kRequired),
      field<&T::velkost>("velkost", kRequired),
      field<&T::url>("url", kRequired),
  };
};

template <>
struct RecordTraits<ZorveloSprava> {
  using T = ZorveloSprava;
  static constexpr std::string_view name = "ZorveloSprava";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::message_id>("message_id"),
      field<&T::od_email>("od_email"),
      field<&T::od_meno>("od_meno"),
      field<&T::komu>("komu"),
      field<&T::kopia>("kopia"),
      field<&T::predmet>("predmet"),
      field<&T::html>("html"),
      field<&T::text>("text"),
      field<&T::smer>("smer"),
      field<&T::datum>("datum", kOptional),
      field<&T::prilohy>("prilohy"),
  };
};

template <>
struct RecordTraits<ZorveloVlaknoDetail> {
  using T = ZorveloVlaknoDetail;
  static constexpr std::string_view name = "ZorveloVlaknoDetail";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::predmet>("predmet", kRequired),
      field<&T::ucet_id>("ucet_id", kOptional),
      field<&T::hviezdicka>("hviezdicka", kRequired),
      field<&T::spravy>("spravy", kRequired),
  };
};

template <>
struct RecordTraits<ZorveloPostaUcet> {
  using T = ZorveloPostaUcet;
  static constexpr std::string_view name = "ZorveloPostaUcet";
  static constexpr std::array fields{
      field<&T::id>("id", kRequired),
      field<&T::nazov>("nazov", kRequired),
      field<&T::email>("email", kRequired),
      field<&T::firma_id>("firma_id", kOptional),
      field<&T::typ>("typ"),
      field<&T::neprecitane>("neprecitane"),
  };
};

template <>
struct RecordTraits<PostaOdoslanie> {
  using T = PostaOdoslanie;
  static constexpr std::string_view name = "PostaOdoslanie";
  static constexpr std::array fields{
      field<&T::ucet_id>("ucet_id", kRequired),
      field<&T::vlakno_id>("vlakno_id", kOptional),
      field<&T::to>("to", kRequired),
      field<&T::cc>("cc", kRequired),
      field<&T::bcc>("bcc", kRequired),
      field<&T::subject>("subject", kRequired),
      field<&T::html>("html", kRequired),
      field<&T::in_reply_to>("in_reply_to", kRequired),
  };
};

template <>
struct RecordTraits<PostaOdoslane> {
  using T = PostaOdoslane;
  static constexpr std::string_view name = "PostaOdoslane";
  static constexpr std::array fields{
      field<&T::ok>("ok", kRequired),
      field<&T::message_id>("message_id", kOptional),
      field<&T::thread_id>("thread_id", kOptional),
  };
};

}  // namespace pelinar::core::json
