// A gnome-keyring on a session bus of this test process's own (private_keyring.sh), and
// secret-tool to plant and inspect items independently of our code.
//
// Why not the shared keyring peer: the vault tests plant broken items into the one fixed vault
// item (service "sk.pelinar.mail", account "vault"), which would break every other test using
// the vault at the same moment. The shared peer's DBUS_SESSION_BUS_ADDRESS still gates the tests
// (it says the keyring tools are installed and wanted in this run).
//
// GLib connects to the session bus once per process, so start_private_bus() must run before
// anything in the process touches D-Bus; it is started once and reused by later cases.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.hpp"

namespace pelinar::test {

struct PrivateBus {
  std::filesystem::path dir;
  std::string address;
};

inline std::filesystem::path private_keyring_script(const char* name) {
  return std::filesystem::path(PELINAR_SOURCE_DIR) / "tests/integration" / name;
}

// Starts the bus (with an unlocked keyring unless with_keyring is false) and points this
// process's DBUS_SESSION_BUS_ADDRESS at it. Once per process; later calls return the same bus.
inline const PrivateBus& start_private_bus(bool with_keyring = true) {
  static const PrivateBus bus = [with_keyring] {
    char tmpl[] = "/tmp/pelinar-keyring.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    PrivateBus b{tmpl, {}};
    std::string cmd = private_keyring_script("private_keyring.sh").string() + " " + b.dir.string() +
                      (with_keyring ? "" : " --no-keyring");
    // The script's stdin stays open for the life of this process; when the process ends it
    // closes and the script stops the daemons. The stream is never closed on purpose.
    FILE* keeper = popen(cmd.c_str(), "w");
    if (!keeper) throw std::runtime_error("cannot start private_keyring.sh");
    fcntl(fileno(keeper), F_SETFD, FD_CLOEXEC);  // children (secret-tool …) must not hold it open
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(b.dir / "env")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("private keyring did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream env(b.dir / "env");
    std::string line;
    std::getline(env, line);
    b.address = line.substr(line.find('=') + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", b.address.c_str(), 1);
    return b;
  }();
  return bus;
}

// secret-tool on this process's bus: the secret of (service, account), none when absent.
inline std::optional<std::string> keyring_lookup(const std::string& account,
                                                 const std::string& service = "sk.pelinar.mail") {
  Ran r = run_program({"secret-tool", "lookup", "service", service, "account", account});
  if (r.status != 0) return std::nullopt;
  return r.out;
}

inline void keyring_plant(const std::string& account, const std::string& secret,
                          const std::string& service = "sk.pelinar.mail") {
  Ran r = run_program({"secret-tool", "store", "--label=planted", "service", service, "account", account}, secret);
  if (r.status != 0) throw std::runtime_error("secret-tool store failed");
}

inline void keyring_clear(const std::string& account, const std::string& service = "sk.pelinar.mail") {
  run_program({"secret-tool", "clear", "service", service, "account", account});
}

// Stops and starts the keyring daemon of the private bus (its data survives).
inline void stop_keyring(const PrivateBus& bus) {
  std::ifstream f(bus.dir / "keyring.pid");
  pid_t pid = 0;
  f >> pid;
  if (pid > 0) kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    Ran r = run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    if (r.out.find("boolean false") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("keyring daemon did not stop");
}

inline void start_keyring(const PrivateBus& bus) {
  Ran r = run_program({private_keyring_script("private_keyring_daemon.sh").string(), bus.dir.string(), bus.address});
  if (r.status != 0) throw std::runtime_error("keyring daemon did not start");
}

}  // namespace pelinar::test
