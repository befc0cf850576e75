/*
 * Guesses IMAP and SMTP settings from the domain of an e-mail address: a fixed table answers for
 * known domains, and others get host names built from the domain itself. Nothing is contacted, so
 * a guess may name a host that does not exist.
 */
#include "pelinar/core/presets.hpp"

#include <array>

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

struct Preset {
  std::string_view domain;
  ServerGuess servers;
};

ServerGuess both_tls(const char* imap, const char* smtp) { return {imap, 993, Security::Tls, smtp, 465, Security::Tls}; }

const std::array<Preset, 8>& presets() {
  // The shared entries must be initialised before the table, which copies them. All are built
  // once, on the first call.
  static const ServerGuess gmail = both_tls("imap.gmail.com", "smtp.gmail.com");
  static const ServerGuess icloud = {"imap.mail.me.com", 993, Security::Tls, "smtp.mail.me.com", 587, Security::Starttls};
  // Proton Mail is reached through its Bridge program on this computer.
  static const ServerGuess proton = {"127.0.0.1", 1143, Security::Starttls, "127.0.0.1", 1025, Security::Starttls};
  static const std::array<Preset, 8> table = {{
      {"gmail.com", gmail},
      {"googlemail.com", gmail},
      {"icloud.com", icloud},
      {"me.com", icloud},
      {"fastmail.com", both_tls("imap.fastmail.com", "smtp.fastmail.com")},
      {"zoho.com", both_tls("imap.zoho.com", "smtp.zoho.com")},
      {"websupport.sk", both_tls("imap.websupport.sk", "smtp.websupport.sk")},
      {"proton.me", proton},
  }};
  return table;
}

}  // namespace

Result<ServerGuess> guess_servers(std::string_view email) {
  auto at = email.rfind('@');
  // A NUL would end the host name early wherever it reaches a C function ("a@gmail.com\0.evil.sk").
  if (at == std::string_view::npos || email.find('\0') != std::string_view::npos)
    return std::unexpected(CoreError::other("neplatný e-mail"));
  std::string domain = unicode::to_lower(email.substr(at + 1));  // the whole text, whatever it holds
  // Only the whole domain matches: "mail.gmail.com" misses the table and becomes
  // "imap.mail.gmail.com" and "smtp.mail.gmail.com".
  for (const auto& p : presets())
    if (p.domain == domain) return p.servers;
  return both_tls(("imap." + domain).c_str(), ("smtp." + domain).c_str());
}

json::Ordered server_guess_to_json(const ServerGuess& g) {
  json::Ordered o = json::Ordered::object();
  o["imap_host"] = g.imap_host;
  o["imap_port"] = g.imap_port;
  o["imap_security"] = security_text(g.imap_security);
  o["smtp_host"] = g.smtp_host;
  o["smtp_port"] = g.smtp_port;
  o["smtp_security"] = security_text(g.smtp_security);
  return o;
}

}  // namespace pelinar::core
