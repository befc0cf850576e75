// Hostile shapes through the display policy at 100 KB, 1 MB and 4 MB: many comments of both
// endings, unclosed tags, a tag that never ends, many attributes, entities, deep and unclosed
// tables, end tags inside <style>, formatting elements to reconstruct, stray end tags, text the
// parser drops in a frameset, text between references.
//
// Each row gives the median CPU time of interleaved rounds per size and the ratio 4 MB / 1 MB. The
// work is linear in the input when that ratio is near 4; the goal is also every case under a
// second at 4 MB. Options: --rounds N (default 5), --shape NAME (only that shape), --max-size
// BYTES (leave out the larger sizes, for a build that is not linear).
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pelinar/core/sanitize.hpp"

namespace {

// `unit` repeated until the text reaches `size` bytes (whole units), between `head` and `tail`.
std::string fill(std::size_t size, const std::string& unit, const std::string& head = "",
                 const std::string& tail = "") {
  std::string s = head;
  s.reserve(size + unit.size() + tail.size());
  while (s.size() + unit.size() + tail.size() <= size) s += unit;
  return s + tail;
}

std::string many_attributes(std::size_t size, std::size_t per_tag) {
  std::string tag = "<span";
  for (std::size_t i = 0; i < per_tag; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return fill(size, tag + ">x</span>");
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"comments-dash", [](std::size_t n) { return fill(n, "<p>x</p><!--a-->"); }},
      {"comments-bang", [](std::size_t n) { return fill(n, "<!--a--!>"); }},
      {"comments-mixed", [](std::size_t n) { return fill(n, "<!--a-->b<!--c--!>d<!-- -- -!>"); }},
      {"comment-unclosed", [](std::size_t n) { return fill(n, "<p>x</p>--", "<!--"); }},
      {"unclosed-tags", [](std::size_t n) { return fill(n, "<div><span><b>x"); }},
      {"tag-never-ends", [](std::size_t n) { return fill(n, "<b ", "<p "); }},
      {"attributes-one-tag", [](std::size_t n) { return fill(n, " a=\"1\"", "<p", ">x</p>"); }},
      {"attributes-300-per-tag", [](std::size_t n) { return many_attributes(n, 300); }},
      {"entities", [](std::size_t n) { return fill(n, "&amp;&lt;&#x41;&#65;&nbsp;&notin;&bogus;&#xFFFFFF;& "); }},
      {"entity-digits", [](std::size_t n) { return fill(n, "0", "<p>&#x", ";</p>"); }},
      {"deep-tables", [](std::size_t n) { return fill(n, "<table><tr><td>"); }},
      {"tables-unclosed-cells", [](std::size_t n) { return fill(n, "<table><td>x<td><table><tr>"); }},
      {"style-end-tags", [](std::size_t n) { return fill(n, "</x></st", "<style>", "</style>"); }},
      {"formatting-reconstruction", [](std::size_t n) { return fill(n, "<p>x", "<b><i><u><s><em><strong>"); }},
      {"stray-end-tags", [](std::size_t n) { return fill(n, "</p></li></td></b>"); }},
      {"tfoot-rows", [](std::size_t n) { return fill(n, "<tr><td>x</td></tr>", "<table><tfoot>", "</tfoot></table>"); }},
      // Runs of text held out of the parse: a frameset drops them, so every character is parsed
      // again; and runs cut short by references.
      {"frameset-text", [](std::size_t n) { return fill(n, "slová sa zahodia, medzery zostanú ", "<frameset>"); }},
      {"text-between-references", [](std::size_t n) { return fill(n, "&amp;dlhé slová bez značiek sú tu&lt;"); }},
  };
  return all;
}

// CPU time of this thread: on a shared machine, wall time also counts the waits for a core.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_of(const std::string& html) {
  double start = thread_seconds();
  std::string out = pelinar::core::sanitize_html_keep_style(html);
  double took = thread_seconds() - start;
  if (out.size() == static_cast<std::size_t>(-1)) std::puts("");  // keeps the call
  return took;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string only;
  std::size_t max_size = static_cast<std::size_t>(-1);
  // Other arguments (scripts/bench passes Google Benchmark's) are ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--shape") == 0) only = argv[++i];
    else if (std::strcmp(argv[i], "--max-size") == 0) max_size = std::strtoull(argv[++i], nullptr, 10);
  }
  const std::size_t sizes[] = {100 * 1000, 1000 * 1000, 4000 * 1000};
  std::printf("%-28s %12s %12s %12s %10s\n", "shape (display policy)", "100 KB ms", "1 MB ms", "4 MB ms", "4MB/1MB");
  double worst_4mb = 0;
  for (const Shape& shape : shapes()) {
    if (!only.empty() && only != shape.name) continue;
    std::vector<std::string> inputs;
    for (std::size_t n : sizes)
      if (n <= max_size) inputs.push_back(shape.make(n));
    std::vector<std::vector<double>> times(inputs.size());
    for (int r = 0; r < rounds; ++r)
      for (std::size_t k = 0; k < inputs.size(); ++k) times[k].push_back(seconds_of(inputs[k]));
    double t[3] = {-1, -1, -1};
    for (std::size_t k = 0; k < inputs.size(); ++k) t[k] = median(times[k]);
    worst_4mb = std::max(worst_4mb, t[2]);
    std::printf("%-28s", shape.name);
    for (double v : t) {
      if (v < 0) std::printf(" %12s", "-");
      else std::printf(" %12.1f", v * 1e3);
    }
    if (t[2] >= 0) std::printf(" %10.2f\n", t[2] / t[1]);
    else std::printf(" %10s\n", "-");
    std::fflush(stdout);
  }
  std::printf("slowest at 4 MB: %.0f ms (goal: under 1000 ms; ratio 4MB/1MB near 4)\n", worst_4mb * 1e3);
  return 0;
}
