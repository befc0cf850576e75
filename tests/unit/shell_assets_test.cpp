// The generated context: asset table (content types, brotli, the embedded front end), the
// content-security policy, the package version.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "pelinar/shell/context.hpp"

using namespace pelinar::shell;

namespace {

// The extension is matched without regard to case ("a.CSS") and is taken from the last path
// segment only, so the dot in "/dir.d/file" does not count. No extension or an unknown one falls
// back to application/octet-stream.
TEST(ShellAssets, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},          {"/assets/index-BTF3lkYt.js", "text/javascript"},
      {"/assets/a.CSS", "text/css"},         {"/assets/seal-CDiZS0Sk.png", "image/png"},
      {"/vite.svg", "image/svg+xml"},        {"/assets/x.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/a.exe", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(content_type(path), type) << path;
}

// Packs test data at the highest quality. The variable n goes in as the buffer's capacity and
// comes back as the bytes written, so the string must be cut to it. EXPECT is used because ASSERT
// needs a function returning void.
std::string brotli(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const uint8_t*>(s.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

TEST(ShellAssets, BrotliRoundTripAndDamage) {
  std::string text;
  // The remainder makes the numbers jump (919 for i = 1, 838 for i = 2), so the text has both
  // repetition and variety.
  for (int i = 0; i < 2000; ++i) text += "Pelinar " + std::to_string(i * 7919 % 1000) + "\n";
  // The length is given because the text starts with a zero byte, where the plain constructor
  // would stop. It counts two raw bytes plus the seven characters of " binary".
  text += std::string("\0\xff binary", 9);
  std::string packed = brotli(text);
  // The span only points into the string, so each packed variant below is a named variable that
  // outlives its Asset.
  auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };

  Asset ok{"/a.txt", bytes(packed), text.size()};
  ASSERT_TRUE(decompress(ok).has_value());
  EXPECT_EQ(*decompress(ok), text);

  std::string cut = packed.substr(0, packed.size() / 2);
  Asset truncated{"/a.txt", bytes(cut), text.size()};
  EXPECT_EQ(decompress(truncated).error(), "asset /a.txt is damaged");
  // The stream is intact here and only the recorded size is one too large, so that size must be
  // checked against the real output.
  Asset wrong_size{"/a.txt", bytes(packed), text.size() + 1};
  EXPECT_FALSE(decompress(wrong_size).has_value());
  std::string flipped = packed;
  flipped[flipped.size() / 2] ^= 0x55;
  Asset corrupt{"/a.txt", bytes(flipped), text.size()};
  auto r = decompress(corrupt);
  // Brotli has no checksum, so a changed byte may still decode. Either an error or a different
  // text is accepted.
  EXPECT_TRUE(!r || *r != text);
}

TEST(ShellAssets, EmbeddedFrontEnd) {
  // The pointer from find refers to an entry of this table, so the table has to stay in scope
  // while index is used.
  AssetTable table = embedded_assets();
  const Asset* index = table.find("/index.html");
  ASSERT_NE(index, nullptr);
  auto html = decompress(*index);
  ASSERT_TRUE(html.has_value());
  EXPECT_NE(html->find("<title>Pelinar</title>"), std::string::npos);
  EXPECT_NE(html->find("<div id=\"app\"></div>"), std::string::npos);
  // No inline script: the policy has no hashes to allow one.
  EXPECT_EQ(html->find("<script>"), std::string::npos);
  EXPECT_EQ(table.find("/nie.js"), nullptr);
  // Paths are looked up with their leading slash, and a miss gives nullptr.
  EXPECT_EQ(table.find("index.html"), nullptr);
  std::string scripts;  // what the scripts name, for the chunks they load on demand
  // This pass must finish before the checks below, since a chunk may be named by a script that
  // comes later in the table. A script that fails to unpack adds nothing here and is caught by the
  // ASSERT in the next loop.
  for (const Asset& a : table.entries())
    if (a.path.ends_with(".js")) scripts += decompress(a).value_or("");
  for (const Asset& a : table.entries()) {
    EXPECT_TRUE(a.path.starts_with("/")) << a.path;
    auto body = decompress(a);
    ASSERT_TRUE(body.has_value()) << a.path;
    EXPECT_EQ(body->size(), a.size);
    // Every script and style sheet is named by the page, or by a script that loads it later.
    if (a.path.ends_with(".js") || a.path.ends_with(".css")) {
      // Takes "index-BTF3lkYt.js" out of "/assets/index-BTF3lkYt.js". The page is searched for the
      // full path with a dot in front ("./assets/..."), the scripts only for the bare file name.
      std::string file = std::string(a.path).substr(std::string(a.path).rfind('/') + 1);
      EXPECT_TRUE(html->find("." + std::string(a.path)) != std::string::npos || scripts.find(file) != std::string::npos)
          << a.path;
    }
  }
  std::printf("asset table: %zu files, %zu bytes, %zu compressed\n", table.entries().size(), table.bytes(),
              table.compressed_bytes());
}

TEST(ShellContext, PolicyText) {
  // Without hashes script-src stays at 'self' alone, and the origin passed in becomes the last
  // entry of connect-src.
  EXPECT_EQ(content_security_policy("https://pelinar.example", {}),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http: "
            "cid:; font-src 'self' data:; media-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'self'; "
            "form-action 'none'; connect-src 'self' ipc: http://ipc.localhost https://pelinar.example");
  // The first 68 characters end just inside "style-src", enough to show that the hashes follow
  // 'self' in the order given, with the quotes they came with.
  EXPECT_EQ(content_security_policy("https://o", {"'sha256-AA='", "'sha256-BB='"}).substr(0, 68),
            "default-src 'self'; script-src 'self' 'sha256-AA=' 'sha256-BB='; sty");
}

TEST(ShellContext, GeneratedRecord) {
  auto ctx = generate_context_on_own_stack(embedded_assets());
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_EQ(ctx->package.name, "Pelinar");
  // The version is written out, so raising the package version means changing this line too.
  EXPECT_EQ(ctx->package.version.text(), "0.20.7");
  EXPECT_EQ(ctx->package.identifier, "sk.pelinar.app");
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.title, "Pelinar");
  EXPECT_EQ(ctx->window.width, 1280);
  EXPECT_EQ(ctx->window.height, 820);
  EXPECT_EQ(ctx->window.min_width, 800);
  EXPECT_EQ(ctx->window.min_height, 560);
  // Compared only up to "ipc:", which leaves the server origin at the end of connect-src open.
  EXPECT_TRUE(ctx->csp.starts_with(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http: cid:; "
      "font-src 'self' data:; media-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'self'; form-action "
      "'none'; connect-src 'self' ipc:"));
  // An ASSERT, because the next line indexes the first endpoint.
  ASSERT_EQ(ctx->updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx->updater.endpoints[0].ends_with("/aktualizacie/latest.json"));
  EXPECT_GT(ctx->assets.entries().size(), 1u);
}

TEST(ShellContext, SemanticVersions) {
  // Leading zeros are refused both in the core ("01.2.3") and in a numeric pre-release part
  // ("1.2.3-01"), while a hyphen inside a pre-release part is fine. A "v" prefix is refused here,
  // although read_manifest accepts one.
  const std::pair<const char*, bool> cases[] = {
      {"0.20.7", true},  {"1.2.3-rc.1+build.5", true}, {"1.0.0-alpha-1", true}, {"01.2.3", false}, {"1.2", false},
      {"1.2.3.4", false}, {"1.2.3-", false},          {"1.2.3-01", false},     {"v1.2.3", false}, {"", false},
  };
  for (auto [text, ok] : cases) {
    auto v = parse_semver(text);
    EXPECT_EQ(v.has_value(), ok) << text;
    if (ok) {
      // The text must survive the round trip whole, including the pre-release and build parts.
      EXPECT_EQ(v->text(), text);
    }
  }
  EXPECT_EQ(parse_semver("x").error(), "version x is not a semantic version");
}

}  // namespace
