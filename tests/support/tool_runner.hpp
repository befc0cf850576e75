// Running the tools a test looks through (doveadm, secret-tool, the headless command tool):
// a program's exit status and standard output, and its output cut into lines.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelinar::test {

// Runs a program (no shell) with `input` on its stdin; answers its exit status and stdout.
struct Ran {
  int status = -1;
  std::string out;
};
inline Ran run_program(const std::vector<std::string>& argv, const std::string& input = {}) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  Ran r;
  std::array<char, 4096> buf;
  for (ssize_t n; (n = read(out[0], buf.data(), buf.size())) > 0;) r.out.append(buf.data(), static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A shell command line's standard output (its errors dropped), for tools whose arguments are
// easiest written as one quoted line.
inline Ran run_shell_line(const std::string& command) { return run_program({"/bin/sh", "-c", command + " 2>/dev/null"}); }

// The output's lines without their line ends; a last line without one counts too.
inline std::vector<std::string> lines_of(std::string_view out) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    auto nl = out.find('\n');
    lines.emplace_back(out.substr(0, nl));
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return lines;
}

// A test tool built beside the running test program (build/tests/tools/<name>).
inline std::filesystem::path test_tool(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tools" / name;
}

// The headless command tool (pelinar_invoke) with $XDG_DATA_HOME at `data_home`, one call per line
// of `calls`: its exit status and its answer lines.
struct InvokeOutput {
  int status = -1;
  std::vector<std::string> lines;
};
inline InvokeOutput run_pelinar_invoke(const std::filesystem::path& data_home, const std::string& calls) {
  Ran r = run_program({"env", "XDG_DATA_HOME=" + data_home.string(), test_tool("pelinar_invoke").string()}, calls);
  return {r.status, lines_of(r.out)};
}

}  // namespace pelinar::test
