// The profile-sync stand-in of tests/peers (sync_standin.py behind tls_front) as tests drive it,
// and a second device: pelinar_invoke with a data directory and a keyring of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelinar/core/http.hpp"
#include "pelinar/core/json.hpp"
#include "private_keyring.hpp"
#include "test_support.hpp"

namespace pelinar::test {

// The stand-in's control port: knobs per address, and what it received.
class SyncStandIn {
 public:
  std::string url() const { return *peer("SYNC_URL"); }

  // Replaces the knobs of the address (see sync_standin.py), e.g. R"({"fail":{"GET":500}})".
  void knobs(const std::string& email, const std::string& knobs_json) {
    auto v = *core::json::parse(knobs_json);
    v["email"] = email;
    post("/knobs", core::json::dump(v));
  }
  void plant(const std::string& email, const std::string& updated_at, const std::string& blob) {
    post("/stored", core::json::dump(core::json::Value{{"email", email}, {"updated_at", updated_at}, {"blob", blob},
                                                       {"device", "iné"}}));
  }
  // Requests of the address: [{"method","path","headers":[[k,v]…],"body"}…].
  core::json::Value requests(const std::string& email) { return get("/requests?email=" + email); }
  // The stored copy, null when none.
  core::json::Value stored(const std::string& email) { return get("/stored?email=" + email); }
  core::json::Value violations() { return get("/violations"); }

  // The methods of the address's requests in order, e.g. "GET PUT GET".
  std::string methods(const std::string& email) {
    std::string out;
    for (const auto& r : requests(email)) out += (out.empty() ? "" : " ") + r["method"].get<std::string>();
    return out;
  }
  // Waits until the address has received `count` requests.
  bool wait_requests(const std::string& email, std::size_t count, int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (requests(email).size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  core::json::Value get(const std::string& path) {
    core::HttpRequest r;
    r.url = *peer("SYNC_CONTROL_URL") + path;
    return answer(r);
  }
  void post(const std::string& path, const std::string& body) {
    core::HttpRequest r;
    r.method = "POST";
    r.url = *peer("SYNC_CONTROL_URL") + path;
    r.body = body;
    answer(r);
  }
  core::json::Value answer(const core::HttpRequest& r) {
    auto a = core::HttpAgent(core::HttpSettings{.user_agent = "test"}).send(r);
    if (!a) throw std::runtime_error("sync stand-in control: " + a.error().message);
    auto v = core::json::parse(a->body);
    return v ? *v : core::json::Value();
  }
};

// pelinar_invoke of this test binary's build, run once with an environment of its own.
class InvokeRun {
 public:
  InvokeRun(const std::vector<std::string>& env_overrides, const std::string& command, const std::string& args) {
    std::vector<std::string> env = env_overrides;
    for (char** e = environ; *e; ++e) {
      std::string_view kv(*e);
      bool overridden = false;
      for (const auto& o : env_overrides)
        if (kv.substr(0, kv.find('=') + 1) == std::string_view(o).substr(0, o.find('=') + 1)) overridden = true;
      if (!overridden) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string tool = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / "pelinar_invoke").string();
    std::vector<std::string> argv{tool, command, args};
    std::vector<char*> args_p;
    for (auto& a : argv) args_p.push_back(a.data());
    args_p.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      execve(args_p[0], args_p.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~InvokeRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  InvokeRun(const InvokeRun&) = delete;
  InvokeRun& operator=(const InvokeRun&) = delete;

  // The answer line ({"ok":…} or {"err":"…"}) after the process ended.
  core::json::Value finish() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    auto v = core::json::parse(text);
    return v ? *v : core::json::Value(text);
  }
  void kill9() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Another device: a data directory and a gnome-keyring on a session bus of its own.
class OtherDevice {
 public:
  OtherDevice() {
    char tmpl[] = "/tmp/pelinar-device.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::string cmd = private_keyring_script("private_keyring.sh").string() + " " + (dir_ / "bus").string();
    keeper_ = popen(cmd.c_str(), "w");
    if (!keeper_) throw std::runtime_error("cannot start private_keyring.sh");
    fcntl(fileno(keeper_), F_SETFD, FD_CLOEXEC);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_ / "bus" / "env")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("keyring did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream env(dir_ / "bus" / "env");
    std::getline(env, bus_);
  }
  ~OtherDevice() {
    pclose(keeper_);  // the script stops its daemons and removes its folder
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> env() const { return {"XDG_DATA_HOME=" + (dir_ / "data").string(), bus_}; }
  core::json::Value call(const std::string& command, const std::string& args) {
    return InvokeRun(env(), command, args).finish();
  }

 private:
  std::filesystem::path dir_;
  FILE* keeper_ = nullptr;
  std::string bus_;  // DBUS_SESSION_BUS_ADDRESS=…
};

}  // namespace pelinar::test
