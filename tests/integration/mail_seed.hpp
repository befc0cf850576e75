// Seeding a Dovecot folder quickly: MULTIAPPEND with non-synchronising literals (LITERAL+), a few
// hundred messages per command, each with its flags and, if given, its arrival time.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pelinar/imap/connect.hpp"
#include "test_trust.hpp"

namespace pelinar::test {

struct SeedMessage {
  std::string bytes;
  std::string internal_date;  // "05-Jan-2020 10:00:00 +0000"; empty: now
  bool seen = false;
};

inline imap::Session seed_login(std::uint16_t port, const std::string& password, const std::string& user = "test") {
  imap::ConnectOptions trusting;
  trusting.trust = peers_trust_anchors();
  auto c = imap::open_imap_connection({"localhost", port, imap::Security::Tls}, trusting);
  if (!c) throw std::runtime_error(c.error().display());
  if (!c->session.login(user, password)) throw std::runtime_error("seed: login refused");
  return std::move(c->session);
}

// Appends in order (UIDs follow it); `mailbox` as the server names it (modified UTF-7).
inline void seed_messages(imap::Session& s, const std::string& mailbox, const std::vector<SeedMessage>& messages) {
  for (std::size_t at = 0; at < messages.size(); at += 400) {
    std::string cmd = "APPEND \"" + mailbox + "\"";
    for (std::size_t i = at; i < std::min(messages.size(), at + 400); ++i) {
      const auto& m = messages[i];
      cmd += m.seen ? " (\\Seen)" : " ()";
      if (!m.internal_date.empty()) cmd += " \"" + m.internal_date + "\"";
      cmd += " {" + std::to_string(m.bytes.size()) + "+}\r\n" + m.bytes;
    }
    auto r = s.run_command(cmd);
    ASSERT_TRUE(r) << imap::imap_error_to_core(r.error()).display();
  }
}

inline void seed_messages(std::uint16_t port, const std::string& password, const std::string& mailbox,
                          const std::vector<SeedMessage>& messages) {
  imap::Session s = seed_login(port, password);
  seed_messages(s, mailbox, messages);
  (void)s.logout();
}

}  // namespace pelinar::test
