// Overenie: the sender verdict of a received message, and the domain helpers it shares with the
// spam scorer.
//
// The verdict is read from the authentication results that the receiving mail servers wrote
// into the message (SPF, DKIM, DMARC) and from two plain domain comparisons: the Reply-To
// address against the From address, and an address written inside the sender's display name
// against the From address. Only the topmost Authentication-Results header counts (the one our
// own receiving server added last; lower ones may come from the sender); ARC results are read
// only when the message has no Authentication-Results header at all.
//
// Everything here is a pure function of its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/json.hpp"

namespace pelinar::core {

struct Overenie {
  std::string spf;    // result keyword, lower-case, or empty
  std::string dkim;
  std::string dmarc;
  std::string zdroj;  // authserv-id of the results header used, lower-case, or empty
  std::string reply_to;  // Reply-To address: trimmed, lower-cased, at most 200 characters
  bool nezhoda_reply_to = false;  // Reply-To belongs to another organisation than From
  std::string meno_ina_adresa;    // address in the display name at another organisation
  std::vector<std::string> varovania;  // Slovak warnings for the reader, 0 to 4

  bool operator==(const Overenie&) const = default;
};

// {"spf","dkim","dmarc","zdroj","reply_to","nezhoda_reply_to","meno_ina_adresa","varovania"}
json::Ordered to_json(const Overenie& o);

// One header as it stands in the message: its name as written and its decoded value (encoded
// words decoded, folded lines joined).
struct HeaderField {
  std::string name;
  std::string value;
};

// The verdict over the top-level headers of a message (in message order) and its sender as
// parse_from_header gives it (display name, address).
Overenie overenie_from_headers(const std::vector<HeaderField>& headers, std::string_view from_name,
                               std::string_view from_address);

// The result words of one method ("spf", "dkim", "dmarc") in a results header value, in order
// of appearance, lower-cased, result keywords only.
std::vector<std::string> auth_result_words(std::string_view results, std::string_view method);

// The method's result: for "dkim" "pass" when any result passes, else the first word; for the
// others the first word; empty when there is none.
std::string auth_results_for_method(std::string_view results, std::string_view method);

// The lower-cased domain of an address text ("Name <a@b.sk>", "a@b.sk"), only ASCII letters,
// digits, "-" and "." kept; empty when there is no "@".
std::string address_domain(std::string_view address);

// The registrable part of a domain by the two-or-three-label rule (mail.firma.co.uk gives
// firma.co.uk, x.example.com gives example.com). Not the public suffix list, on purpose: the
// spam scorer and the verdict compare organisations with exactly this rule.
std::string organizational_domain(std::string_view domain);

// True for the result keywords: pass, fail, none, policy, neutral, softfail, temperror, permerror.
bool is_result_keyword(std::string_view word);

}  // namespace pelinar::core
