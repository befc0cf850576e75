// libFuzzer target: the IMAP response parser on arbitrary server bytes.
// Properties: no crash or undefined behaviour; a complete response lies inside the input and
// parses the same when cut to exactly its own bytes; an incomplete one stays incomplete (never
// invalid) as long as bytes are only missing at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pelinar/imap/parse.hpp"

using namespace pelinar::imap;

namespace {

void touch(std::string_view v, std::string_view in) {
  if (v.empty()) return;
  if (v.data() < in.data() || v.data() + v.size() > in.data() + in.size()) std::abort();
  volatile char sink = v.front();
  sink = v.back();
  (void)sink;
}

void check(const Response& r, std::string_view in) {
  touch(r.raw, in);
  touch(r.tag, in);
  touch(r.text, in);
  touch(r.name, in);
  if (r.code) {
    touch(r.code->name, in);
    touch(r.code->args, in);
    (void)r.code->number();
    for (auto a : r.code->atoms()) touch(a, in);
  }
  for (auto a : r.atoms) touch(a, in);
  touch(r.mailbox.raw(), in);
  (void)r.mailbox.value();
  if (r.delimiter) touch(r.delimiter->raw(), in);
  for (const auto& [k, v] : r.status_items) touch(k, in);
  for (const auto& it : r.items) {
    touch(it.name, in);
    touch(it.section, in);
    touch(it.raw, in);
    touch(it.data.raw(), in);
    (void)it.data.value();
    for (auto f : it.flags) touch(f, in);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Response r;
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::string_view rest = in.substr(pos);
    ParseResult p = parse_response(rest, r);
    if (p.outcome != ParseResult::Outcome::Complete) {
      if (p.outcome == ParseResult::Outcome::Incomplete && !rest.empty()) {
        // Cutting more off the end keeps it incomplete.
        Response r2;
        if (parse_response(rest.substr(0, rest.size() - 1), r2).outcome != ParseResult::Outcome::Incomplete)
          std::abort();
      }
      break;
    }
    if (p.consumed == 0 || p.consumed > rest.size()) std::abort();
    check(r, rest);
    Response again;
    ParseResult q = parse_response(rest.substr(0, p.consumed), again);
    if (q.outcome != ParseResult::Outcome::Complete || q.consumed != p.consumed || again.kind != r.kind) std::abort();
    pos += p.consumed;
  }
  return 0;
}
