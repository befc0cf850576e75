// Fuzzes the SMTP reply reader and the client that uses it: no input may crash either; a reply
// that reads takes a prefix of the bytes ending in a line feed, every line of it carries the same
// code; the same bytes fed to a connection in one-byte reads give the same reply or an error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "pelinar/core/smtp_client.hpp"

#include "fuzz_check.hpp"

using namespace pelinar::core;

namespace {

// Serves the input one byte per read and swallows what the client writes.
class ByteStream final : public Stream {
 public:
  explicit ByteStream(std::string_view bytes) : bytes_(bytes) {}
  IoResult<std::size_t> read(std::span<char> out) override {
    if (at_ >= bytes_.size()) return 0;
    out[0] = bytes_[at_++];
    return 1;
  }
  IoResult<void> write_all(std::string_view) override { return {}; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto scan = scan_smtp_reply(bytes);
  if (scan && scan->reply) {
    FUZZ_CHECK(scan->consumed > 0 && scan->consumed <= bytes.size());
    FUZZ_CHECK(bytes[scan->consumed - 1] == '\n');
    FUZZ_CHECK(scan->reply->code >= 200 && scan->reply->code <= 559);
    FUZZ_CHECK(!scan->reply->lines.empty());
  }
  SmtpConnection c(std::make_unique<ByteStream>(bytes));
  auto reply = c.read_reply();
  if (scan && scan->reply) {
    FUZZ_CHECK(reply.has_value());
    FUZZ_CHECK(*reply == *scan->reply);
  }
  // The rest of a session on the same bytes: whatever the server says, the client ends cleanly.
  SmtpConnection s(std::make_unique<ByteStream>(bytes));
  if (s.greeting() && s.ehlo("fuzz.test") && s.authenticate({"u", SecretText("p"), {SmtpMechanism::Plain, SmtpMechanism::Login, SmtpMechanism::Xoauth2}}))
    (void)s.send({"a@b.sk", {"c@d.sk"}}, "Subject: x\r\n\r\n.x\r\n");
  return 0;
}
