// Finding the `ollama` program and starting its server.
//
// The server is started detached: the command's thread forks a child that forks the server and
// exits at once, and that child is reaped here, so the server belongs to init, outlives the
// program and never becomes a zombie of ours. A pipe that closes on exec tells whether the
// program could be run at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "pelinar/core/net.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

std::optional<std::string_view> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string_view(v);
}

// Runs `program serve` detached; the errno of a failed fork or exec, or 0.
int start_detached(const std::filesystem::path& program) {
  std::string path = program.string();
  char serve[] = "serve";
  char* argv[] = {path.data(), serve, nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;

  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ::close(report[0]);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    pid_t server = ::fork();
    if (server != 0) {
      if (server < 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      if (devnull > 2) ::close(devnull);
    }
    ::execv(argv[0], argv);
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

}  // namespace

std::vector<std::filesystem::path> ollama_binary_candidates() {
  std::vector<std::filesystem::path> places;
  if (auto path = utf8_env("PATH")) {
    std::string_view rest = *path;
    while (true) {
      auto colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      // A relative entry would look in whatever directory the program happens to run in.
      if (entry.starts_with('/')) places.push_back(std::filesystem::path(entry) / "ollama");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* fixed : {"/opt/homebrew/bin/ollama", "/usr/local/bin/ollama", "/usr/bin/ollama",
                            "/Applications/Ollama.app/Contents/Resources/ollama"})
    places.emplace_back(fixed);
  if (auto local = utf8_env("LOCALAPPDATA")) places.push_back(std::filesystem::path(*local) / "Programs" / "Ollama" / "ollama.exe");
  return places;
}

std::optional<std::filesystem::path> find_ollama_binary() {
  for (auto& place : ollama_binary_candidates()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(place, ec)) return place;
  }
  return std::nullopt;
}

Result<void> ensure_ollama_running(const OllamaServer& server) {
  if (ollama_model_names(server)) return {};
  auto program = find_ollama_binary();
  if (!program) return std::unexpected(CoreError::other("Ollama nie je nainštalovaná"));
  if (int e = start_detached(*program); e != 0)
    return std::unexpected(CoreError::other("ollama serve sa nespustil: " + os_error_text(e)));
  for (int check = 0; check < 12; ++check) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (ollama_model_names(server)) return {};
  }
  return std::unexpected(CoreError::other("Ollama sa spustila, ale neodpovedá"));
}

}  // namespace pelinar::core
