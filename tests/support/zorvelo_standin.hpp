// The companion server's stand-in as a test drives it (tests/peers/zorvelo_standin.py): a tenant
// of its own per test, the state the routes answer from, and the requests the tenant received
// with the stand-in's findings about each. Tests link the net layer for the HTTP agent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelinar/core/http.hpp"
#include "pelinar/core/json.hpp"
#include "test_support.hpp"

namespace pelinar::test {

struct StandinRequest {
  std::string method, path, query, body;
  std::optional<std::string> authorization, content_type;
  std::optional<int> redirect_hop;
  std::vector<std::string> violations;
};

class ZorveloStandin {
 public:
  // A fresh tenant. Call after PELINAR_NEED_PEER("ZORVELO_URL").
  ZorveloStandin() {
    auto created = control("POST", "/_ctl/tenants", "{}");
    path_ = created["path"].get<std::string>();
    id_ = created["id"].get<std::string>();
  }

  // The base a client uses: the post-quantum front, or another front of the peers.
  std::string base(const char* front = "ZORVELO_URL") const { return *peer(front) + path_; }
  // The stand-in itself, without TLS (the target of a redirect to plain http).
  std::string plain_base() const { return *peer("ZORVELO_PLAIN_URL") + path_; }

  // Merges these keys into the tenant's state; answers the whole state.
  core::json::Value put(const core::json::Value& state) {
    return control("PUT", "/_ctl/t/" + id_ + "/state", core::json::dump(state));
  }
  core::json::Value state() { return control("GET", "/_ctl/t/" + id_ + "/state", ""); }
  void knob(const std::string& route, const core::json::Value& knob) { put({{"knobs", {{route, knob}}}}); }
  void no_knobs() { put({{"knobs", core::json::Value::object()}}); }

  std::vector<StandinRequest> requests() {
    std::vector<StandinRequest> out;
    for (const auto& r : control("GET", "/_ctl/t/" + id_ + "/requests", "")) {
      StandinRequest q;
      q.method = r["method"];
      q.path = r["path"];
      q.query = r["query"];
      q.body = r["body"];
      if (r["authorization"].is_string()) q.authorization = r["authorization"].get<std::string>();
      if (r["content_type"].is_string()) q.content_type = r["content_type"].get<std::string>();
      if (r["redirect_hop"].is_number()) q.redirect_hop = r["redirect_hop"].get<int>();
      for (const auto& v : r["violations"]) q.violations.push_back(v);
      out.push_back(std::move(q));
    }
    return out;
  }
  // The requests to one path (query apart), in order.
  std::vector<StandinRequest> requests_to(const std::string& path) {
    std::vector<StandinRequest> out;
    for (auto& r : requests())
      if (r.path == path) out.push_back(std::move(r));
    return out;
  }
  // Every finding of the stand-in so far, one per line (empty: every request was as it must be).
  std::string violations() {
    std::string out;
    for (const auto& r : requests())
      for (const auto& v : r.violations) out += r.method + " " + r.path + ": " + v + "\n";
    return out;
  }

 private:
  core::json::Value control(const std::string& method, const std::string& path, const std::string& body) {
    core::HttpSettings s;
    s.user_agent = "stand-in-control";
    s.total_timeout = std::chrono::seconds(10);
    core::HttpRequest req{method, *peer("ZORVELO_PLAIN_URL") + path, {}, std::nullopt};
    if (method != "GET") {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = body;
    }
    auto r = core::HttpAgent(s).send(req);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << r->body;
    auto v = core::json::parse(r->body);
    return v ? *v : core::json::Value();
  }

  std::string id_, path_;
};

}  // namespace pelinar::test
