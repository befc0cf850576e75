// How the companion command tests start: the back end on a fresh data directory and keyring,
// paired with a tenant of its own on the companion stand-in; after each test the stand-in must
// have heard nothing out of shape.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "command_harness.hpp"
#include "zorvelo_standin.hpp"

namespace pelinar::test {

class PairedZorvelo : public ::testing::Test {
 protected:
  void SetUp() override { pair(); }
  void TearDown() override {
    if (s) {
      EXPECT_EQ(s->violations(), "");
    }
  }

  // Starts the back end (`adjust` replaces what the test fakes in its services) and the
  // stand-in (`prepare` fills it before the pairing), then pairs them.
  void pair(const std::function<void(app::Services&)>& adjust = {},
            const std::function<void(ZorveloStandin&)>& prepare = {}) {
    PELINAR_NEED_PEER("ZORVELO_URL");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    h.start(adjust);
    s = std::make_unique<ZorveloStandin>();
    if (prepare) prepare(*s);
    core::json::Value pairing = {{"url", s->base()}, {"kod", "ABCD1234"}, {"zariadenie", "Linux"}};
    auto paired = h.call("zorvelo_sparovat", pairing.dump());
    ASSERT_TRUE(paired) << paired.error();
  }

  CommandHarness h;
  std::unique_ptr<ZorveloStandin> s;
};

}  // namespace pelinar::test
