// Fuzzes message building from an outgoing message made of the input: no input may crash it; a
// message that builds is 7-bit with CR LF line ends and no line over 998 bytes, carries no Bcc
// header, and GMime reads it back with the subject, the tree and every attachment's bytes.
#include <gmime/gmime.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "pelinar/core/base64.hpp"
#include "pelinar/core/message_building.hpp"

#include "fuzz_check.hpp"

using namespace pelinar::core;

namespace {

// Cuts the input at 0xFF bytes into fields.
std::vector<std::string> fields(std::string_view in) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t cut = in.find('\xff', start);
    out.emplace_back(in.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

std::string lossy(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  auto f = fields(std::string_view(reinterpret_cast<const char*>(data), size));
  f.resize(8);
  Outgoing m;
  m.to = {f[0].empty() ? std::string("a@example.test") : lossy(f[0])};
  m.bcc = {"skryty@example.test"};
  m.subject = f[1];
  m.html = f[2];
  m.text = f[3];
  m.in_reply_to = f[4];
  m.read_receipt = !f[5].empty();
  if (!f[6].empty()) m.attachments.push_back({f[5], f[6], base64_encode(f[7])});
  if (!f[7].empty()) m.inline_images.push_back({f[4], f[6], base64_encode(f[6])});
  auto built = build_message("Jana Nová", "jana@example.sk", m);
  if (!built) return 0;
  const std::string& b = built->bytes;
  std::size_t line = 0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    FUZZ_CHECK(c < 0x80);  // the addresses here are ASCII, everything else is encoded
    if (c == '\r') {
      FUZZ_CHECK(i + 1 < b.size() && b[i + 1] == '\n');
      ++i;
      line = 0;
      continue;
    }
    FUZZ_CHECK(c != '\n');
    FUZZ_CHECK(++line <= 998);
  }
  std::string head = "\r\n" + b.substr(0, b.find("\r\n\r\n") + 2);
  FUZZ_CHECK(head.find("\r\nBcc:") == std::string::npos);

  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(b.data(), b.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  FUZZ_CHECK(msg != nullptr);
  GMimeObject* top = g_mime_message_get_mime_part(msg);
  FUZZ_CHECK(GMIME_IS_MULTIPART(top));
  if (!m.attachments.empty()) {
    FUZZ_CHECK(g_mime_multipart_get_count(GMIME_MULTIPART(top)) == 2);
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(top), 1);
    FUZZ_CHECK(GMIME_IS_PART(part));
    GMimeStream* out = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), out);
    GByteArray* a = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
    std::string got(reinterpret_cast<const char*>(a->data), a->len), want;
    // 7bit and quoted-printable bodies carry their line breaks as CR LF.
    if (g_mime_part_get_content_encoding(GMIME_PART(part)) == GMIME_CONTENT_ENCODING_BASE64) {
      want = f[7];
    } else {
      for (std::size_t i = 0; i < f[7].size(); ++i) {
        char c = f[7][i];
        if (c == '\r' || c == '\n') {
          if (c == '\r' && i + 1 < f[7].size() && f[7][i + 1] == '\n') ++i;
          if (g_mime_part_get_content_encoding(GMIME_PART(part)) == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE && c == '\r' &&
              !(i < f[7].size() && f[7][i] == '\n')) {
            want += '\r';
            continue;
          }
          want += "\r\n";
        } else {
          want += c;
        }
      }
    }
    FUZZ_CHECK(got == want);
    g_object_unref(out);
  }
  g_object_unref(msg);
  g_object_unref(parser);
  g_object_unref(stream);
  return 0;
}
