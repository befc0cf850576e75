// The display policy beside ammonia 3.2 (Rust, html5ever) configured with the same allow-lists,
// on the same bytes: the bench's newsletter, its 64 snippets, and three generated mails (a
// 100 KB table-heavy newsletter, a 500 KB reply thread, a 1 MB report table with <tfoot> and
// inline pictures). Goal: at most 1.2x ammonia's time on every input.
//
// Ammonia runs in its own process (bench/ammonia, built offline with Debian's cargo against
// Debian's packaged crates; scripts/bench builds it) and answers over a pipe. The rounds are
// interleaved: in each round every input is cleaned by both, in alternating order, each timing
// its own CPU time. The table gives the medians and the median of the per-round ratios, and
// whether both outputs agree byte for byte (ours strips leading blanks, so ammonia's are
// stripped before comparing).
//
//   sanitize_ammonia_bench [--rounds N] [--reference PATH]
// PATH defaults to $PELINAR_AMMONIA_REFERENCE, then build/ammonia/release/ammonia_reference.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "generated_mail.hpp"
#include "pelinar/core/sanitize.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The reference program behind two pipes.
class Reference {
 public:
  explicit Reference(const std::string& path) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }
  ~Reference() {
    if (in_) {
      std::fputs("quit\n", in_);
      std::fclose(in_);
    }
    if (out_) std::fclose(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  bool ok() const { return in_ && out_; }

  // Hands an input over; its id, or -1.
  int load(const std::string& html) {
    std::fprintf(in_, "load %zu\n", html.size());
    std::fwrite(html.data(), 1, html.size(), in_);
    std::fflush(in_);
    int id = -1;
    return std::fscanf(out_, " ok %d", &id) == 1 ? id : -1;
  }

  // Seconds ammonia took to clean input `id` `reps` times (its own CPU time), or -1.
  double time(int id, int reps) {
    std::fprintf(in_, "time %d %d\n", id, reps);
    std::fflush(in_);
    unsigned long long ns = 0, bytes = 0;
    if (std::fscanf(out_, " %llu %llu", &ns, &bytes) != 2) return -1;
    return static_cast<double>(ns) * 1e-9;
  }

  std::string output(int id) {
    std::fprintf(in_, "out %d\n", id);
    std::fflush(in_);
    std::size_t len = 0;
    if (std::fscanf(out_, " %zu", &len) != 1) return {};
    std::fgetc(out_);  // the newline after the length
    std::string s(len, '\0');
    if (std::fread(s.data(), 1, len, out_) != len) return {};
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

struct Input {
  std::string name;
  std::vector<std::string> parts;  // cleaned one after the other in a round (the snippets), else one
  int reps;                        // calls per part per round, so that a round is long enough to time
  std::vector<int> ids;
};

std::size_t bytes_of(const Input& in) {
  std::size_t n = 0;
  for (const auto& p : in.parts) n += p.size();
  return n;
}

double our_seconds(const Input& in) {
  double start = thread_seconds();
  std::size_t produced = 0;
  for (int r = 0; r < in.reps; ++r)
    for (const auto& p : in.parts) produced += pelinar::core::sanitize_html_keep_style(p).size();
  double took = thread_seconds() - start;
  if (produced == static_cast<std::size_t>(-1)) std::puts("");  // keeps the calls
  return took / in.reps;
}

double their_seconds(Reference& ref, const Input& in) {
  double total = 0;
  for (int id : in.ids) total += ref.time(id, in.reps);
  return total / in.reps;
}

// Where two outputs first differ, or "same bytes".
std::string compare(const std::string& ours, std::string theirs) {
  std::size_t lead = 0;
  while (lead < theirs.size() && std::strchr(" \t\n\f\r", theirs[lead])) ++lead;
  theirs.erase(0, lead);
  if (ours == theirs) return "same bytes";
  std::size_t at = 0;
  while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
  return "differ at byte " + std::to_string(at) + ": ours \"" + ours.substr(at, 16) + "\", ammonia's \"" +
         theirs.substr(at, 16) + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  const char* env = std::getenv("PELINAR_AMMONIA_REFERENCE");
  std::string reference = env ? env : std::string(PELINAR_SOURCE_DIR) + "/build/ammonia/release/ammonia_reference";
  // Other arguments (scripts/bench passes Google Benchmark's) are ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--reference") == 0) reference = argv[++i];
  }
  std::string bench = std::string(PELINAR_SOURCE_DIR) + "/bench";
  std::vector<Input> inputs = {
      {"newsletter (60 KB)", {read_file(bench + "/data/newsletter.html")}, 10, {}},
      {"64 snippets (1 KB each)", nlohmann::json::parse(read_file(bench + "/data/snippets.json")), 10, {}},
      {"table-heavy (100 KB)", {pelinar::test::table_heavy_mail(100 * 1000)}, 5, {}},
      {"reply thread (500 KB)", {pelinar::test::reply_thread_mail(500 * 1000)}, 1, {}},
      {"report with tfoot (1 MB)", {pelinar::test::report_table_mail(1000 * 1000)}, 1, {}},
  };

  if (access(reference.c_str(), X_OK) != 0) {
    std::printf("sanitize_ammonia_bench: no reference at %s (scripts/bench builds it where cargo and "
                "librust-ammonia-dev are installed); ours alone:\n", reference.c_str());
    for (const auto& in : inputs) {
      std::vector<double> t;
      for (int r = 0; r < rounds; ++r) t.push_back(our_seconds(in));
      std::printf("  %-26s %10.3f ms\n", in.name.c_str(), median(t) * 1e3);
    }
    return 0;
  }
  Reference ref(reference);
  for (auto& in : inputs)
    for (const auto& p : in.parts) in.ids.push_back(ref.load(p));
  if (!ref.ok() || inputs.front().ids.front() < 0) {
    std::fprintf(stderr, "sanitize_ammonia_bench: the reference %s does not answer\n", reference.c_str());
    return 1;
  }

  std::printf("display policy beside ammonia 3.2 (CPU time per call or per set, medians of %d interleaved rounds)\n",
              rounds);
  std::printf("%-26s %9s %11s %11s %9s  %s\n", "input", "bytes", "ours ms", "ammonia ms", "ratio", "outputs");
  double worst = 0;
  for (const auto& in : inputs) {
    std::vector<double> ours, theirs, ratios;
    for (int r = 0; r < rounds; ++r) {
      double a, b;
      if (r % 2 == 0) {
        a = our_seconds(in);
        b = their_seconds(ref, in);
      } else {
        b = their_seconds(ref, in);
        a = our_seconds(in);
      }
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
    std::size_t same = 0;
    std::string first_difference;
    for (std::size_t k = 0; k < in.parts.size(); ++k) {
      std::string verdict = compare(pelinar::core::sanitize_html_keep_style(in.parts[k]), ref.output(in.ids[k]));
      if (verdict == "same bytes") ++same;
      else if (first_difference.empty()) first_difference = "part " + std::to_string(k) + " " + verdict;
    }
    std::string outputs = same == in.parts.size() ? "same bytes"
                                                  : std::to_string(same) + "/" + std::to_string(in.parts.size()) +
                                                        " same (" + first_difference + ")";
    double ratio = median(ratios);
    worst = std::max(worst, ratio);
    std::printf("%-26s %9zu %11.3f %11.3f %8.2fx  %s\n", in.name.c_str(), bytes_of(in), median(ours) * 1e3,
                median(theirs) * 1e3, ratio, outputs.c_str());
    std::fflush(stdout);
  }
  std::printf("highest paired ratio: %.2fx ammonia (goal: at most 1.2x)\n", worst);
  return 0;
}
