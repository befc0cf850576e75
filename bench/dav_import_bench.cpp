// Contact import at scale: 1k, 5k and 10k vCards, with and without a PHOTO, in one CardDAV
// REPORT answer written the way Radicale writes it.
//
//   parse + store   our reader (multistatus, cards) and contacts_replace_source into a fresh
//                   store, on the body in memory (no server time); peak memory above the body.
//   vobject         python3-vobject reading the same body (ElementTree for the XML), the
//                   reference for parse speed; timed inside Python, interpreter start excluded.
//   end to end      a private Radicale with the book on disk: our REPORT + parse + store, beside
//                   vdirsyncer syncing the same book into a filesystem storage. The REPORT alone
//                   (the server's time and the transfer) is printed apart.
// Both sides of each comparison run in turns (A, B, A, B, …) in this one run; medians and the
// ratio are printed with the machine's load. Also: how many cards make 10 MiB, the cap on one
// answer.
//
//   dav_import_bench                 (PELINAR_BENCH_SIZES=1000,5000 to shorten; PELINAR_BENCH_E2E=0 to skip Radicale)
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pelinar/core/dav.hpp"
#include "pelinar/core/dav_multistatus.hpp"
#include "pelinar/core/dav_request.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vcard_contacts.hpp"

using namespace pelinar;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- corpus

std::string photo_base64() {
  // About 6 KB of base64, the size of a small contact picture.
  static const std::string photo = [] {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (int i = 0; i < 6000; ++i) s += alphabet[(i * 37 + 11) % 64];
    return s;
  }();
  return photo;
}

std::string make_card(int i, bool photo) {
  std::string c = fmt::format(
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bench-{0}\r\nFN:Kontakt Nováková {0}\r\nN:Nováková {0};Kontakt;;;\r\n"
      "EMAIL;TYPE=INTERNET:kontakt{0}@doma.sk\r\nEMAIL;TYPE=INTERNET,PREF:kontakt{0}@firma.sk\r\n"
      "TEL;TYPE=CELL:+421 900 {0:06}\r\nORG:Firma {1}\\, s.r.o.;Predaj\r\nTITLE:Obchodník\r\n",
      i, i % 97);
  if (photo) {
    c += "PHOTO;ENCODING=b;TYPE=JPEG:";
    const std::string& p = photo_base64();
    c += p.substr(0, 74);
    for (std::size_t off = 74; off < p.size(); off += 74) c += "\r\n " + p.substr(off, 74);
    c += "\r\n";
  }
  return c + "END:VCARD\r\n";
}

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// A REPORT answer as Radicale writes it (default namespace, raw CR LF inside address-data).
std::string make_body(int n, bool photo) {
  std::string body =
      "<?xml version='1.0' encoding='utf-8'?>\n<multistatus xmlns=\"DAV:\" xmlns:CR=\"urn:ietf:params:xml:ns:carddav\">";
  for (int i = 0; i < n; ++i)
    body += fmt::format("<response><href>/test/book/bench-{}.vcf</href><propstat><prop><CR:address-data>{}</CR:address-data>"
                        "</prop><status>HTTP/1.1 200 OK</status></propstat></response>",
                        i, xml_escape(make_card(i, photo)));
  return body + "</multistatus>";
}

// ---------------------------------------------------------------- measuring

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

// Peak resident memory above the starting point, for the work of `run`.
template <class F>
long peak_extra_kib(F&& run) {
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  long before = status_kib("VmRSS:");
  run();
  return status_kib("VmHWM:") - before;
}

std::string load_text() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) < 0) return "?";
  return fmt::format("{:.2f} {:.2f} {:.2f} ({} cores)", l[0], l[1], l[2], std::thread::hardware_concurrency());
}

// Our side: read the cards of the answer and replace the source in the store (none: parse only).
std::size_t parse_and_store(core::Store* store, const std::string& body) {
  std::vector<core::ContactInput> rows;
  core::for_each_dav_response(body, [&](core::DavResponse&& r) {
    for (auto& p : r.properties) {
      if (p.ns != core::dav_ns::kCardDav || p.name != "address-data") continue;
      for (auto& c : core::read_vcard_contacts(p.text)) {
        core::ContactInput row;
        row.id = "dav:bench:" + c.uid;
        row.name = std::move(c.name);
        row.email = std::move(c.email);
        row.phone = std::move(c.phone);
        row.companies = c.company.empty() ? "[]" : core::json::dump(core::json::Ordered::array({c.company}));
        row.company = std::move(c.company);
        row.position = std::move(c.position);
        rows.push_back(std::move(row));
      }
    }
  });
  if (store && !core::contacts_replace_source(*store, "dav:bench", rows)) std::abort();
  return rows.size();
}

const char* kVobjectScript = R"PY(
import sys, time, xml.etree.ElementTree as ET, vobject
body = sys.stdin.buffer.read()
t = time.perf_counter()
root = ET.fromstring(body)
n = 0
for data in root.iter('{urn:ietf:params:xml:ns:carddav}address-data'):
    for card in vobject.readComponents(data.text or ''):
        fn = card.fn.value if hasattr(card, 'fn') else ''
        email = card.email.value if hasattr(card, 'email') else ''
        n += 1
print(n, time.perf_counter() - t)
)PY";

// Runs vobject on the body; seconds of its own timing.
double run_vobject(const fs::path& body_file) {
  std::string cmd = fmt::format("/usr/bin/python3 -c \"$PELINAR_VOBJECT_SCRIPT\" < '{}'", body_file.string());
  ::setenv("PELINAR_VOBJECT_SCRIPT", kVobjectScript, 1);
  std::fflush(stdout);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  int n = 0;
  double secs = -1;
  if (fscanf(p, "%d %lf", &n, &secs) != 2) secs = -1;
  pclose(p);
  return secs;
}

// ---------------------------------------------------------------- private Radicale

int free_port() {
  for (int p = 21000 + (getpid() % 5000);; ++p) {
    std::string cmd = fmt::format("/usr/bin/python3 -c 'import socket;s=socket.socket();s.bind((\"127.0.0.1\",{}))' 2>/dev/null", p);
    if (std::system(cmd.c_str()) == 0) return p;
  }
}

struct Radicale {
  fs::path dir;
  int port = 0;
  pid_t pid = -1;
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", port); }
  ~Radicale() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir);
  }
};

bool start_radicale(Radicale& r) {
  r.dir = fs::temp_directory_path() / fmt::format("pelinar-dav-bench-{}", getpid());
  fs::remove_all(r.dir);
  fs::create_directories(r.dir / "collections/collection-root/test");
  std::ofstream(r.dir / "users") << "test:heslo\n";
  r.port = free_port();
  std::ofstream(r.dir / "config") << fmt::format(
      "[server]\nhosts = 127.0.0.1:{}\nmax_content_length = 1000000000\n[auth]\ntype = htpasswd\nhtpasswd_filename = {}\n"
      "htpasswd_encryption = plain\ndelay = 0\n[storage]\nfilesystem_folder = {}\n[rights]\ntype = owner_only\n[web]\ntype = none\n"
      "[logging]\nlevel = warning\n",
      r.port, (r.dir / "users").string(), (r.dir / "collections").string());
  std::fflush(stdout);
  r.pid = fork();
  if (r.pid == 0) {
    setsid();
    std::freopen("/dev/null", "w", stdout);
    std::freopen((r.dir / "radicale.log").c_str(), "w", stderr);
    execl("/usr/bin/radicale", "radicale", "--config", (r.dir / "config").c_str(), nullptr);
    _exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    std::string cmd = fmt::format("curl -s -o /dev/null http://127.0.0.1:{}/ 2>/dev/null", r.port);
    if (std::system(cmd.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The book as files in Radicale's storage (what PUT would leave there, without N requests).
std::string write_book(const Radicale& r, const std::string& name, int n, bool photo) {
  fs::path book = r.dir / "collections/collection-root/test" / name;
  fs::create_directories(book);
  std::ofstream(book / ".Radicale.props") << R"({"D:displayname": "Bench", "tag": "VADDRESSBOOK"})";
  for (int i = 0; i < n; ++i) std::ofstream(book / fmt::format("bench-{}.vcf", i), std::ios::binary) << make_card(i, photo);
  return r.origin() + "/test/" + name + "/";
}

// vdirsyncer from scratch (no status, empty target): `discover` first (not timed, it only
// records the pair), then the timed `sync`.
double run_vdirsyncer(const std::string& book_url, const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work / "status");
  fs::create_directories(work / "contacts");
  std::ofstream(work / "config") << fmt::format(
      "[general]\nstatus_path = \"{0}/status\"\n\n[pair book]\na = \"remote\"\nb = \"local\"\ncollections = null\n"
      "conflict_resolution = \"a wins\"\n\n[storage remote]\ntype = \"carddav\"\nurl = \"{1}\"\nusername = \"test\"\npassword = \"heslo\"\n\n"
      "[storage local]\ntype = \"filesystem\"\npath = \"{0}/contacts\"\nfileext = \".vcf\"\n",
      work.string(), book_url);
  std::fflush(stdout);
  std::string env = fmt::format("VDIRSYNCER_CONFIG='{0}/config'", work.string());
  if (std::system(fmt::format("yes | {} vdirsyncer discover >'{}/log' 2>&1", env, work.string()).c_str()) != 0) return -1;
  auto t0 = Clock::now();
  int rc = std::system(fmt::format("{} vdirsyncer sync >>'{}/log' 2>&1", env, work.string()).c_str());
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0) {
    std::system(fmt::format("tail -5 '{}/log' >&2", work.string()).c_str());
    return -1;
  }
  return secs;
}

std::vector<int> sizes() {
  std::vector<int> out;
  const char* env = std::getenv("PELINAR_BENCH_SIZES");
  std::stringstream s(env ? env : "1000,5000,10000");
  std::string item;
  while (std::getline(s, item, ',')) out.push_back(std::stoi(item));
  return out;
}

}  // namespace

int main() {
  fmt::print("dav_import_bench  load {}\n\n", load_text());
  fs::path tmp = fs::temp_directory_path() / fmt::format("pelinar-dav-bench-data-{}", getpid());
  fs::create_directories(tmp);

  // How many cards fit in one answer of 10 MiB.
  for (bool photo : {false, true}) {
    std::size_t per_card = (make_body(100, photo).size() - make_body(0, photo).size()) / 100;
    fmt::print("10 MiB answer: {} cards {} (≈{} bytes per card)\n", core::kHttpBodyCap / per_card, photo ? "with PHOTO" : "without PHOTO",
               per_card);
  }
  fmt::print("\nparse + store beside python3-vobject (same body, medians of turns)\n");
  fmt::print("{:>6} {:>6} {:>10} {:>12} {:>10} {:>12} {:>8} {:>10}\n", "cards", "photo", "body MiB", "ours ms", "parse ms",
             "vobject ms", "ratio", "peak/body");
  for (int n : sizes()) {
    for (bool photo : {false, true}) {
      std::string body = make_body(n, photo);
      fs::path body_file = tmp / "body.xml";
      std::ofstream(body_file, std::ios::binary) << body;
      auto store = core::store_open(tmp / fmt::format("bench-{}-{}.sqlite", n, photo));
      if (!store) std::abort();
      int turns = n >= 10000 ? 3 : 5;
      std::vector<double> ours, parse_only, theirs;
      long peak = 0;
      for (int t = 0; t < turns; ++t) {
        auto t0 = Clock::now();
        long p = peak_extra_kib([&] { parse_and_store(store->get(), body); });
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        auto t1 = Clock::now();
        parse_and_store(nullptr, body);
        parse_only.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
        peak = std::max(peak, p);
        theirs.push_back(run_vobject(body_file) * 1000);
      }
      double a = median(ours), b = median(theirs);
      fmt::print("{:>6} {:>6} {:>10.2f} {:>12.1f} {:>10.1f} {:>12.1f} {:>7.1f}x {:>10.2f}{}\n", n, photo ? "yes" : "no",
                 body.size() / 1048576.0, a, median(parse_only), b, b / a, peak * 1024.0 / body.size(),
                 body.size() > core::kHttpBodyCap ? "  (over the 10 MiB cap: the import refuses it)" : "");
    }
  }

  const char* e2e = std::getenv("PELINAR_BENCH_E2E");
  if (e2e && std::string(e2e) == "0") {
    fs::remove_all(tmp);
    return 0;
  }
  Radicale radicale;
  if (!start_radicale(radicale)) {
    fmt::print("\nend to end: Radicale did not start, skipped\n");
    fs::remove_all(tmp);
    return 0;
  }
  fmt::print("\nend to end against a private Radicale beside vdirsyncer 0.19 (carddav → filesystem)\n");
  fmt::print("{:>6} {:>6} {:>12} {:>12} {:>14} {:>8}\n", "cards", "photo", "REPORT ms", "ours ms", "vdirsyncer ms", "ratio");
  std::string auth = core::basic_auth_header("test", "heslo");
  for (int n : sizes()) {
    for (bool photo : {false, true}) {
      std::string url = write_book(radicale, fmt::format("book-{}-{}", n, photo ? "p" : "n"), n, photo);
      auto store = core::store_open(tmp / fmt::format("e2e-{}-{}.sqlite", n, photo));
      if (!store) std::abort();
      // vdirsyncer takes minutes for the larger books: fewer turns there.
      int turns = n >= 5000 ? 1 : 3;
      // Radicale builds its item cache on the first read of a book: not part of either side.
      {
        core::HttpSettings slow = core::dav_http_agent({}).settings();
        slow.total_timeout = std::chrono::minutes(10);
        (void)core::dav_request(core::HttpAgent(slow), "REPORT", url, auth, "1", core::kAddressbookQueryBody);
      }
      std::vector<double> report, ours, theirs;
      for (int t = 0; t < turns; ++t) {
        auto t0 = Clock::now();
        auto body = core::dav_request(core::dav_http_agent({}), "REPORT", url, auth, "1", core::kAddressbookQueryBody);
        auto t1 = Clock::now();
        if (body) parse_and_store(store->get(), *body);
        auto t2 = Clock::now();
        report.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        ours.push_back(body ? std::chrono::duration<double, std::milli>(t2 - t0).count() : -1);
        if (!body && t == 0) fmt::print("  ours: {}\n", body.error().display());
        theirs.push_back(run_vdirsyncer(url, tmp / "vdirsyncer") * 1000);
      }
      double a = median(ours), b = median(theirs);
      fmt::print("{:>6} {:>6} {:>12.1f} {:>12.1f} {:>14.1f} {:>7.1f}x\n", n, photo ? "yes" : "no", median(report), a, b,
                 a > 0 && b > 0 ? b / a : 0.0);
    }
  }
  fs::remove_all(tmp);
  return 0;
}
