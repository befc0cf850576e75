// Attachments through the dispatcher against Dovecot: saving into the desktop's download folder
// (next free names, a planted link not followed, names that try to leave the folder, the origin
// marks), the preview's path checks, forwarding at its caps, and the attachment-name backfill.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "command_harness.hpp"
#include "mail_seed.hpp"
#include "mail_test_servers.hpp"
#include "pelinar/core/attachment_files.hpp"
#include "pelinar/core/base64.hpp"

using namespace pelinar;
namespace fs = std::filesystem;

namespace {

// Runs the attachment commands end to end and checks both the answers and what they leave behind.
// A test builds a MIME message with with_attachments, seeds it into a Dovecot INBOX, adds that
// server as an account through the harness and calls commands by name with JSON arguments. The
// effects are then read outside the commands: files and extended attributes on disk, rows in the
// store, flags on the server. The fixture's tests share one home folder, so SetUp empties the
// download folder before each of them. The preview test needs no mail server, and the file-name
// table calls the sanitizer directly.
constexpr const char* kPassword = "heslo-prilohy";
const std::string kLayout = "mail_fsync = never\nnamespace inbox {\n  separator = /\n  inbox = yes\n}\n";

struct Part {
  std::string name;
  std::string mime;
  std::string data;
};

// The text body comes first, yet the commands' index 0 means parts[0], because the body is not
// counted as an attachment. Subject and names go in as raw UTF-8 without escaping, so a name
// holding a double quote would end the filename early. Base64 contains no "-", so no part's data
// can be mistaken for the boundary line "--b".
std::string with_attachments(const std::string& subject, const std::vector<Part>& parts) {
  std::string m = "From: Jana <jana@example.test>\r\nSubject: " + subject +
                  "\r\nMessage-ID: <prilohy@example.test>\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\ntelo\r\n";
  for (const auto& p : parts)
    m += "--b\r\nContent-Type: " + p.mime + "\r\nContent-Disposition: attachment; filename=\"" + p.name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + core::base64_encode(p.data) + "\r\n";
  return m + "--b--\r\n";
}

// A file that cannot be opened reads as an empty string, so compare with non-empty content to
// prove that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string xattr(const fs::path& p, const char* key) {
  char buf[512];
  ssize_t n = ::getxattr(p.c_str(), key, buf, sizeof buf);
  return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
}

// Asks Dovecot's own admin tool, so the checks see the flags the server holds and not what the
// program believes they are.
std::string flags(const test::DovecotInstance& d) { return d.doveadm_output("fetch -u test flags mailbox INBOX"); }

// HOME and the desktop's folder names are set once for the whole program: GLib reads them once.
class AttachmentCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = test::private_home_with_downloads();
  }
  void SetUp() override {
    PELINAR_NEED_PEER("PEERS_CERT_FILE");
    PELINAR_NEED_PEER("DBUS_SESSION_BUS_ADDRESS");
    h.start();
    // The home outlives a single test, and an a.pdf left by an earlier one would turn the expected
    // first name into "a (2).pdf". The folder itself goes too, so the first save also has to
    // create it.
    fs::remove_all(downloads());
  }
  static fs::path downloads() { return home_ / "Stiahnuté"; }
  // `extra` is pasted in as it stands before the closing brace, so it must start with a comma, as
  // in `,"podpriecinok":"Von"`. The uid is fixed at 1, the first message seeded into a fresh
  // INBOX.
  std::string save_args(const std::string& id, int index, const std::string& extra = "") {
    return R"({"accountId":")" + id + R"(","folder":"INBOX","uid":1,"index":)" + std::to_string(index) + extra + "}";
  }
  static fs::path home_;
  test::CommandHarness h;
};
fs::path AttachmentCommands::home_;

}  // namespace

// The steps build on each other's files: the two saves of index 0 take "a.pdf" and "a (2).pdf",
// which is why the later blank sub-folder case lands on "a (3).pdf". Inserting or reordering saves
// shifts these numbers.
TEST_F(AttachmentCommands, SavedUnderTheNextFreeNameNeverThroughALinkAndMarked) {
  test::DovecotInstance d(kLayout, kPassword);
  test::seed_messages(d.port(), kPassword, "INBOX",
                      {{with_attachments("Faktúra", {{"a.pdf", "application/pdf", "%PDF-a"},
                                                      {"b.pdf", "application/pdf", "%PDF-b"},
                                                      {"../../x", "text/plain", "von?"},
                                                      {"faktura\u202Efdp.exe", "application/octet-stream", "MZ"}}),
                        "", false}});
  std::string id = h.add_account(d.port(), kPassword);
  auto path = [&](const std::string& answer) { return fs::path(*core::json::parse(answer)->get_ptr<const std::string*>()); };

  auto first = h.call("save_attachment", save_args(id, 0));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(path(*first), downloads() / "a.pdf");
  // The same attachment again, with identical bytes, still gets a file of its own; nothing is
  // overwritten or reused.
  auto second = h.call("save_attachment", save_args(id, 0));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(path(*second), downloads() / "a (2).pdf");
  EXPECT_EQ(read_file(downloads() / "a (2).pdf"), "%PDF-a");
  // The marks carry whole header values: the sender keeps the display name and the message id its
  // angle brackets.
  EXPECT_EQ(xattr(path(*first), "user.xdg.origin.email.subject"), "Faktúra");
  EXPECT_EQ(xattr(path(*first), "user.xdg.origin.email.from"), "Jana <jana@example.test>");
  EXPECT_EQ(xattr(path(*first), "user.xdg.origin.email.message-id"), "<prilohy@example.test>");

  // A link planted under the name is not written through.
  test::TempDir outside;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // save runs.
  std::ofstream(outside.path() / "obet") << "pôvodné";
  fs::create_symlink(outside.path() / "obet", downloads() / "b.pdf");
  auto linked = h.call("save_attachment", save_args(id, 1));
  ASSERT_TRUE(linked.has_value()) << linked.error();
  // The link counts as a taken name, so the save moves on to the next number.
  EXPECT_EQ(path(*linked), downloads() / "b (2).pdf");
  EXPECT_EQ(read_file(outside.path() / "obet"), "pôvodné");

  // Names cannot leave the folder or hide their extension.
  auto climb = h.call("save_attachment", save_args(id, 2));
  ASSERT_TRUE(climb.has_value()) << climb.error();
  // Each slash becomes "_" and the leading dots are dropped, so "../../x" ends as "_.._x". The
  // inner dots may stay, because without a slash they are just part of one name.
  EXPECT_EQ(path(*climb), downloads() / "_.._x");
  auto bidi = h.call("save_attachment", save_args(id, 3));
  ASSERT_TRUE(bidi.has_value()) << bidi.error();
  // U+202E makes the following text display right to left, so the raw name would look like
  // "fakturaexe.pdf". It is removed, not replaced by "_".
  EXPECT_EQ(path(*bidi), downloads() / "fakturafdp.exe");

  // One level of sub-folder, cleaned; blank means none.
  auto sub = h.call("save_attachment", save_args(id, 0, R"(,"podpriecinok":"Faktúry/2024")"));
  ASSERT_TRUE(sub.has_value()) << sub.error();
  // The slash is replaced, so the value gives one folder and not two nested ones. Free names are
  // counted per folder, hence plain "a.pdf" here.
  EXPECT_EQ(path(*sub), downloads() / "Faktúry_2024" / "a.pdf");
  auto blank = h.call("save_attachment", save_args(id, 0, R"(,"podpriecinok":"   ")"));
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(path(*blank), downloads() / "a (3).pdf");
  // A link in place of the sub-folder is refused, not followed.
  fs::create_directory_symlink(outside.path(), downloads() / "Von");
  // rfind with position 0 is a prefix test; whatever follows the prefix in the message is not
  // compared.
  EXPECT_EQ(h.text("save_attachment", save_args(id, 0, R"(,"podpriecinok":"Von")")).rfind("ERR: Not a directory", 0), 0u);
  EXPECT_FALSE(fs::exists(outside.path() / "a.pdf"));

  EXPECT_EQ(h.text("save_attachment", save_args(id, 9)), "ERR: príloha sa v správe nenašla");
  // Checked after all the saves, since each of them has to fetch the part without marking the
  // message as read.
  EXPECT_EQ(flags(d).find("\\Seen"), std::string::npos) << flags(d);
}

TEST_F(AttachmentCommands, PreviewChecksThePathAgainstTheDownloadFolder) {
  fs::create_directories(downloads() / "sub");
  std::ofstream(downloads() / "sub" / "a.pdf") << "x";
  test::TempDir outside;
  std::ofstream(outside.path() / "tajne") << "x";
  fs::create_symlink(outside.path() / "tajne", downloads() / "odkaz");
  // Paths are judged after links and ".." are resolved: "odkaz" lies in the folder but its target
  // does not, so it is refused like the "../.config" path. The folder itself and files in
  // sub-folders pass. A missing file and an empty path get the "not found" text instead.
  const std::pair<std::string, std::string> cases[] = {
      {(downloads() / "sub" / "a.pdf").string(), "false"},
      {downloads().string(), "false"},
      {(downloads() / "odkaz").string(), "ERR: prílohu mimo priečinka príloh Pelinar neotvorí"},
      {(downloads() / ".." / ".config" / "user-dirs.dirs").string(), "ERR: prílohu mimo priečinka príloh Pelinar neotvorí"},
      {(downloads() / "chyba.pdf").string(), "ERR: príloha sa nenašla"},
      {"", "ERR: príloha sa nenašla"},
  };
  for (const auto& [path, answer] : cases) {
    SCOPED_TRACE(path);
    core::json::Value args = {{"cesta", path}, {"voPelinari", true}};
    EXPECT_EQ(h.text("nahlad_prilohy", args.dump()), answer);
  }
}

TEST_F(AttachmentCommands, ForwardingAtItsCaps) {
  test::DovecotInstance d(kLayout, kPassword);
  std::vector<Part> eighty;
  for (int i = 0; i < 80; ++i) eighty.push_back({"p" + std::to_string(i) + ".txt", "application/octet-stream", "x" + std::to_string(i)});
  // Two of these make 26,400,000 bytes, over the cap of 26,214,400 (25 × 1024 × 1024), though each
  // one alone is below it.
  const std::string big(13200000, 'a');
  // Two halves of 13,107,200 bytes meet the cap exactly and must pass. The cap therefore counts
  // decoded bytes, as base64 would add another third.
  const std::string half(26214400 / 2, 'b');
  test::seed_messages(d.port(), kPassword, "INBOX",
                      {{with_attachments("80", eighty), "", false},
                       {with_attachments("príliš", {{"1.bin", "application/octet-stream", big}, {"2.bin", "application/octet-stream", big}}), "", false},
                       {with_attachments("presne", {{"1.bin", "application/octet-stream", half}, {"2.bin", "application/octet-stream", half}}), "", false}});
  std::string id = h.add_account(d.port(), kPassword);
  // `count` asks for the first so many attachments, starting at index 0. The uids 1 to 3 follow
  // the order of seeding.
  auto forward = [&](int uid, int count) {
    return h.call("forward_attachments", R"({"accountId":")" + id + R"(","folder":"INBOX","uid":)" + std::to_string(uid) +
                                              R"(,"count":)" + std::to_string(count) + "}");
  };
  auto fifty = forward(1, 80);
  ASSERT_TRUE(fifty.has_value()) << fifty.error();
  auto list = core::json::Ordered::parse(*fifty);
  // More than fifty is cut to the first fifty without an error, whereas a count beyond what the
  // message holds fails, as forward(3, 3) shows below.
  ASSERT_EQ(list.size(), 50u);
  // "x0" is the bytes 78 30, in base64 "eDA=". The ordered JSON type keeps the keys as they were
  // sent, so the dump can be compared as text.
  EXPECT_EQ(list[0].dump(), R"({"name":"p0.txt","mime":"application/octet-stream","data":"eDA="})");
  EXPECT_EQ(list[49]["name"], "p49.txt");
  EXPECT_EQ(forward(1, 0).value_or("?"), "[]");
  auto over = forward(2, 2);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "prílohy spolu presahujú 25 MB — prepošli ich po častiach");
  auto exact = forward(3, 2);
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(core::json::parse(*exact)->size(), 2u);
  auto too_many = forward(3, 3);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error(), "príloha sa v správe nenašla");
  EXPECT_EQ(flags(d).find("\\Seen"), std::string::npos);
}

TEST_F(AttachmentCommands, BackfillFillsNamesOnceAndLeavesMailUnread) {
  test::DovecotInstance d(kLayout, kPassword);
  test::seed_messages(d.port(), kPassword, "INBOX",
                      {{with_attachments("a", {{"zmluva.pdf", "application/pdf", "%PDF"}, {"foto.jpg", "image/jpeg", "J"}}), "", false},
                       // Marked as having attachments (multipart/mixed) but holding none.
                       {"Subject: b\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                        "<p>ahoj</p><script>x()</script>\r\n--b--\r\n", "", false},
                       {"Subject: c\r\n\r\nbez príloh\r\n", "", false}});
  std::string id = h.add_account(d.port(), kPassword);
  ASSERT_TRUE(h.call("sync_folder", R"({"accountId":")" + id + R"(","folder":"INBOX"})").has_value());
  EXPECT_EQ(h.scalar("SELECT group_concat(has_attachments) FROM (SELECT has_attachments FROM messages ORDER BY uid)"), "1,1,0");

  // The answer counts the messages looked at, not those with names: uid 2 yields none and still
  // counts.
  EXPECT_EQ(h.text("doplnit_nazvy_priloh", "{}"), "2");
  EXPECT_EQ(h.scalar("SELECT att_names FROM bodies WHERE uid=1"), "zmluva.pdf foto.jpg");
  // An empty string and not NULL, which scalar would show as "NULL". The stored row is what marks
  // the message as done.
  EXPECT_EQ(h.scalar("SELECT att_names FROM bodies WHERE uid=2"), "");
  // The backfill stores the body as well, with the script element already taken out.
  EXPECT_EQ(h.scalar("SELECT html FROM bodies WHERE uid=2"), "<p>ahoj</p>");
  EXPECT_EQ(flags(d).find("\\Seen"), std::string::npos) << flags(d);
  // Looked at once: neither is selected again, the one without names included.
  EXPECT_EQ(h.text("doplnit_nazvy_priloh", "{}"), "0");
  EXPECT_EQ(h.text("doplnit_nazvy_priloh", R"({"limit":0})"), "0");
  // A message whose account is gone or whose fetch fails is passed over silently.
  h.exec("DELETE FROM bodies; INSERT INTO messages (account_id,folder,uid,has_attachments) VALUES ('iny','INBOX',1,1)");
  // Three flagged messages now lack a body: uid 1, uid 2 in a folder the server does not have, and
  // one of an unknown account. Only uid 1 can be fetched, so the answer is 1.
  h.exec("UPDATE messages SET folder='Preč' WHERE uid=2 AND account_id='" + id + "'");
  EXPECT_EQ(h.text("doplnit_nazvy_priloh", R"({"limit":10})"), "1");
}

TEST(AttachmentFileNames, SanitizedAsTheTableSays) {
  // Separators and control characters each become one "_", so DEL and the two-byte U+0085 give
  // two. Blanks and dots at the ends are trimmed, and a name with nothing left becomes "priloha".
  // Device names reserved by Windows get a leading "_" in either case and with or without an
  // extension, but only on an exact match: COM1 does, COM10 and console do not.
  const std::pair<std::string, std::string> cases[] = {
      {"../../evil.exe", "_.._evil.exe"},
      {" . . ", "priloha"},
      {"", "priloha"},
      {"faktura\u202Efdp.exe", "fakturafdp.exe"},
      {"a\tb\nc.txt", "a_b_c.txt"},
      {"Šťastný ä.pdf", "Šťastný ä.pdf"},
      {"a:b*c?d\"e<f>g|h\\i", "a_b_c_d_e_f_g_h_i"},
      {"con.txt", "_con.txt"},
      {"COM1", "_COM1"},
      {"lpt9.log", "_lpt9.log"},
      {"COM10.txt", "COM10.txt"},
      {"console.txt", "console.txt"},
      {"x\x7f\xc2\x85y", "x__y"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(core::sanitize_file_name(in), out);
  }
  // 300 characters are cut to 120, and a dot or blank left at the cut goes too.
  std::string long_name = std::string(118, 'a') + " .b" + std::string(200, 'c');
  EXPECT_EQ(core::sanitize_file_name(long_name), std::string(118, 'a'));
  std::string many, kept;
  // "ž" takes two bytes in UTF-8, so a cut at 120 bytes would keep only 60 of them.
  for (int i = 0; i < 300; ++i) many += "ž";
  for (int i = 0; i < 120; ++i) kept += "ž";
  EXPECT_EQ(core::sanitize_file_name(many), kept);  // characters, not bytes
}
