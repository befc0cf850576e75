// A scripted peer for protocol tests (KIMAP style): the script alternates "C:" lines the client
// must send and "S:" lines the server answers, e.g.
//
//   S: * OK ready
//   C: a1 LOGIN "u" "p"
//   S: a1 OK done
//
// `ScriptStream` is a core::Stream that serves the S: bytes (at most `chunk` bytes per read, so
// a chunk of 1 shakes out buffering bugs) and checks every written byte against the C: lines.
// Lines get CR LF appended; `raw()` adds bytes verbatim (literals, bare LF, cut answers). After
// the script the stream reads as closed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/net.hpp"

namespace pelinar::test {

struct ScriptStep {
  bool client;
  std::string bytes;
};

class Script {
 public:
  Script& S(std::string_view line) { return add(false, std::string(line) + "\r\n"); }
  Script& C(std::string_view line) { return add(true, std::string(line) + "\r\n"); }
  Script& raw(std::string_view bytes) { return add(false, std::string(bytes)); }
  Script& raw_client(std::string_view bytes) { return add(true, std::string(bytes)); }
  // Lines "S: …" / "C: …" separated by newlines.
  static Script parse(std::string_view text) {
    Script s;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
      auto start = line.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      line = line.substr(start);
      if (line.rfind("S: ", 0) == 0) s.S(line.substr(3));
      else if (line.rfind("C: ", 0) == 0) s.C(line.substr(3));
      else if (line == "S:") s.S("");
      else ADD_FAILURE() << "bad script line: " << line;
    }
    return s;
  }
  std::vector<ScriptStep> steps;

 private:
  Script& add(bool client, std::string bytes) {
    if (!steps.empty() && steps.back().client == client) steps.back().bytes += bytes;
    else steps.push_back({client, std::move(bytes)});
    return *this;
  }
};

class ScriptStream final : public core::Stream {
 public:
  struct State {
    std::vector<ScriptStep> steps;
    std::size_t step = 0, offset = 0;
    std::string written;  // everything the client wrote
    bool mismatch = false;
    bool done() const { return step >= steps.size(); }
  };

  explicit ScriptStream(Script script, std::size_t chunk = 8192)
      : state_(std::make_shared<State>()), chunk_(chunk) {
    state_->steps = std::move(script.steps);
  }
  // Shared with the test, so it can check the script ran out after the stream was handed on.
  std::shared_ptr<State> state() const { return state_; }

  core::IoResult<std::size_t> read(std::span<char> out) override {
    auto& s = *state_;
    if (s.done()) return 0;
    auto& st = s.steps[s.step];
    if (st.client) {
      ADD_FAILURE() << "client reads but should send: " << st.bytes.substr(s.offset);
      return std::unexpected(core::IoError{"script: client should send first"});
    }
    std::size_t n = std::min({out.size(), chunk_, st.bytes.size() - s.offset});
    std::copy_n(st.bytes.data() + s.offset, n, out.data());
    advance(n);
    return n;
  }

  core::IoResult<void> write_all(std::string_view bytes) override {
    auto& s = *state_;
    s.written.append(bytes);
    while (!bytes.empty()) {
      if (s.done() || !s.steps[s.step].client) {
        ADD_FAILURE() << "client sent unexpected bytes: " << bytes;
        s.mismatch = true;
        return std::unexpected(core::IoError{"script: unexpected client bytes"});
      }
      auto& st = s.steps[s.step];
      std::size_t n = std::min(bytes.size(), st.bytes.size() - s.offset);
      if (bytes.substr(0, n) != std::string_view(st.bytes).substr(s.offset, n)) {
        ADD_FAILURE() << "client sent: " << bytes << "expected: " << st.bytes.substr(s.offset);
        s.mismatch = true;
        return std::unexpected(core::IoError{"script: client bytes differ"});
      }
      bytes.remove_prefix(n);
      advance(n);
    }
    return {};
  }

 private:
  void advance(std::size_t n) {
    auto& s = *state_;
    s.offset += n;
    if (s.offset == s.steps[s.step].bytes.size()) {
      ++s.step;
      s.offset = 0;
    }
  }
  std::shared_ptr<State> state_;
  std::size_t chunk_;
};

}  // namespace pelinar::test
