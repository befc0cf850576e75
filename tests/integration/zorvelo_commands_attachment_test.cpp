// Attachments of the companion's shared mail saved by zorvelo_priloha, against the companion
// stand-in behind post-quantum TLS: which addresses are fetched at all, the names the files get,
// the size cap counted while the body arrives, and that only whole files are ever named.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pelinar/core/vault.hpp"
#include "zorvelo_paired.hpp"
#include "zorvelo_short_limit.hpp"

using namespace pelinar;
using core::json::Value;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCap = 52'428'800;

// HOME and the desktop's folder names are set once for the whole program: GLib reads them once.
class ZorveloAttachment : public test::PairedZorvelo {
 protected:
  static void SetUpTestSuite() {
    home_ = test::private_home_with_downloads();
  }
  void SetUp() override {
    fs::remove_all(downloads());
    pair();
  }
  static fs::path downloads() { return home_ / "Stiahnuté"; }
  std::string file_url(const std::string& name) { return s->base() + "/api/pelinar/subory/" + name; }
  app::Answer download(const std::string& url, const std::string& nazov) {
    return h.call("zorvelo_priloha", Value{{"url", url}, {"nazov", nazov}}.dump());
  }
  // The saved path, or "ERR: " and the failure.
  std::string saved(const std::string& url, const std::string& nazov) {
    auto a = download(url, nazov);
    if (!a) return "ERR: " + a.error();
    return core::json::parse(*a)->get<std::string>();
  }
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    if (fs::exists(downloads()))
      for (const auto& e : fs::directory_iterator(downloads())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static fs::path home_;
};
fs::path ZorveloAttachment::home_;

// The same with the companion agent's limit shortened.
class ZorveloAttachmentShortLimit : public ZorveloAttachment {
 protected:
  void SetUp() override {
    fs::remove_all(downloads());
    pair(test::short_zorvelo_limit);
  }
};

TEST_F(ZorveloAttachment, OnlyAddressesUnderThePairedBase) {
  const std::string base = s->base();
  std::string upper = base;
  for (std::size_t i = 0; i < upper.find("://"); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // Refused before the token is read: with no token the answer is still the foreign address.
  ASSERT_TRUE(core::Vault::process().remove("zorvelo:" + base));
  for (const std::string& url : {std::string("https://zorvelo.example.test/api/pelinar/subory/a.pdf"), base + "x/api/pelinar/subory/a.pdf",
                                 upper + "/api/pelinar/subory/a.pdf", base, base + "@127.0.0.1/a.pdf", std::string("")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(saved(url, "a.pdf"), "ERR: príloha nie je z tvojej inštancie Zorvela");
  }
  EXPECT_EQ(saved(file_url("a.pdf"), "a.pdf"), "ERR: Zorvelo nie je spárované");
  EXPECT_TRUE(s->requests().size() == 1u) << "only the pairing reached the server";
  EXPECT_TRUE(fs::is_directory(downloads()));
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(ZorveloAttachment, NamesNeverReplaceOrFollow) {
  s->put({{"subory", {{"zmluva.pdf", {{"text", "%PDF-1.7 zmluva"}}}}}});
  const std::string url = file_url("zmluva.pdf");
  struct Case {
    std::string nazov, name;
  } cases[] = {
      {"zmluva.pdf", "zmluva.pdf"}, {"zmluva.pdf", "zmluva (2).pdf"}, {"zmluva.pdf", "zmluva (3).pdf"},
      {"../x.pdf", "_x.pdf"},       {"", "priloha"},                  {" . .", "priloha (2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nazov);
    std::string path = saved(url, c.nazov);
    EXPECT_EQ(path, (downloads() / c.name).string());
    EXPECT_EQ(read(path), "%PDF-1.7 zmluva");
  }
  // A dangling link under the name is neither replaced nor written through.
  fs::create_symlink(home_ / "ciel.pdf", downloads() / "odkaz.pdf");
  EXPECT_EQ(saved(url, "odkaz.pdf"), (downloads() / "odkaz (2).pdf").string());
  EXPECT_FALSE(fs::exists(home_ / "ciel.pdf"));
  EXPECT_TRUE(fs::is_symlink(downloads() / "odkaz.pdf"));

  // The origin is written on the file (where the file system keeps user attributes).
  char origin[512];
  ssize_t n = ::getxattr((downloads() / "zmluva.pdf").c_str(), "user.xdg.origin.url", origin, sizeof origin);
  if (n >= 0) EXPECT_EQ(std::string(origin, static_cast<std::size_t>(n)), url);
  else EXPECT_EQ(errno, ENOTSUP);
}

TEST_F(ZorveloAttachment, OneNameDownloadedTwiceAtOnce) {
  s->put({{"subory", {{"velky.bin", {{"size", 8 << 20}}}}}});
  auto first = std::async(std::launch::async, [&] { return saved(file_url("velky.bin"), "velky.bin"); });
  auto second = std::async(std::launch::async, [&] { return saved(file_url("velky.bin"), "velky.bin"); });
  std::vector<std::string> paths{first.get(), second.get()};
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{(downloads() / "velky (2).bin").string(), (downloads() / "velky.bin").string()}));
  for (const auto& p : paths) EXPECT_EQ(fs::file_size(p), 8u << 20);
}

TEST_F(ZorveloAttachment, SizeCapAndFailuresLeaveNoFile) {
  s->knob("priloha", {{"size", kCap}});
  std::string path = saved(file_url("plny.bin"), "plny.bin");
  ASSERT_EQ(path, (downloads() / "plny.bin").string());
  EXPECT_EQ(fs::file_size(path), kCap);
  fs::remove(path);

  struct Case {
    const char* name;
    Value knob;
    std::string text;
  } cases[] = {
      {"one_byte_more", {{"size", kCap + 1}}, "ERR: príloha je väčšia ako 50 MB"},
      {"one_byte_more_chunked", {{"size", kCap + 1}, {"no_length", true}}, "ERR: príloha je väčšia ako 50 MB"},
      {"far_more_chunked", {{"size", 60u << 20}, {"no_length", true}}, "ERR: príloha je väčšia ako 50 MB"},
      {"not_found", {{"status", 404}, {"body", R"({"statusMessage":"Súbor neexistuje"})"}}, "ERR: Zorvelo 404: Súbor neexistuje"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->knob("priloha", c.knob);
    EXPECT_EQ(saved(file_url("velky.bin"), "velky.bin"), c.text);
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
  s->no_knobs();
  EXPECT_EQ(saved(file_url("chyba.bin"), "chyba.bin"), "ERR: Zorvelo 404: Súbor neexistuje");
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

// Running out of time before the answer is a failed exchange; running out while the body arrives
// is a failed read, answered in the HTTP client's words; an error answer cut short reads as an
// empty body. No file is left in any case.
TEST_F(ZorveloAttachmentShortLimit, TimeLimitBeforeAndDuringTheBody) {
  s->put({{"subory", {{"subor.bin", {{"text", "obsah"}}}}}});
  struct Case {
    const char* name;
    Value knob;
    std::string want;
    bool whole;  // else the beginning (the HTTP client's text follows)
  } cases[] = {
      {"no answer yet", {{"delay", 20}}, "ERR: Zorvelo nedostupné: server neodpovedal včas (Operation timed out", false},
      {"body stalls", {{"size", 3 << 20}, {"slow", 20}}, "ERR: server neodpovedal včas (Operation timed out", false},
      {"error answer stalls", {{"status", 500}, {"body", R"({"statusMessage":"chyba"})"}, {"stall_body", 20}}, "ERR: Zorvelo 500: ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->knob("priloha", c.knob);
    std::string got = saved(file_url("subor.bin"), "subor.bin");
    if (c.whole) {
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_TRUE(got.starts_with(c.want)) << got;
    }
    EXPECT_EQ(listing(), std::vector<std::string>{});
  }
}

// The program killed while the body arrives leaves no file under any name.
TEST_F(ZorveloAttachment, KilledWhileWritingLeavesNothingNamed) {
  auto tool = fs::read_symlink("/proc/self/exe").parent_path() / "tools" / "pelinar_invoke";
  ASSERT_TRUE(fs::exists(tool)) << tool;
  s->knob("priloha", {{"size", 40 << 20}, {"slow", 0.2}});
  std::string args = Value{{"url", file_url("pomaly.bin")}, {"nazov", "pomaly.bin"}}.dump();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(tool.c_str(), tool.c_str(), "zorvelo_priloha", args.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the download is under way, then let a few pieces arrive.
  for (int i = 0; i < 200 && s->requests_to("/api/pelinar/subory/pomaly.bin").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(s->requests_to("/api/pelinar/subory/pomaly.bin").empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed";
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

}  // namespace
