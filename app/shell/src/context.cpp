#include "pelinar/shell/context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "shell_build_settings.hpp"

namespace pelinar::shell {

namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      if (!std::isdigit(static_cast<unsigned char>(c))) numeric = false;
    }
    if (numeric_no_leading_zero && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string SemVer::text() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto bad = [&] { return std::unexpected(fmt::format("version {} is not a semantic version", text)); };
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return bad();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return bad();
    core = core.substr(0, dash);
  }
  auto d1 = core.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return bad();
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch))
    return bad();
  return v;
}

std::string content_security_policy(std::string_view web_origin, const std::vector<std::string>& script_hashes) {
  std::string script_src = "'self'";
  for (const auto& h : script_hashes) script_src += " " + h;
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: http: cid:; "
      "font-src 'self' data:; media-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'self'; "
      "form-action 'none'; connect-src 'self' ipc: http://ipc.localhost {}",
      script_src, web_origin);
}

std::expected<Context, std::string> generate_context(AssetTable assets) {
  Context c;
  auto version = parse_semver(build::kVersion);
  if (!version) return std::unexpected(version.error());
  c.package = {"Pelinar", *version, "sk.pelinar.app", "Pelinar — e-mailový klient pre všetky zariadenia",
               "Pelinar"};
  c.window.title = c.package.name;
  c.web_origin = build::kWebOrigin;
  // No inline script anywhere: the global and per-page hash lists are empty.
  c.csp = content_security_policy(c.web_origin, c.script_hashes);
  c.updater.endpoints = {std::string(build::kWebOrigin) + "/aktualizacie/latest.json"};
  if (const char* e = build::kUpdaterEndpoint; *e) c.updater.endpoints = {e};
  c.updater.pubkey = build::kUpdaterPubkey;
  c.assets = assets;
  return c;
}

std::expected<Context, std::string> generate_context_on_own_stack(AssetTable assets) {
  struct Job {
    AssetTable assets;
    std::expected<Context, std::string> result = std::unexpected(std::string());
  } job{assets};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->result = generate_context(j->assets);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: Os { code: %d, message: \"%s\" }\n", rc,
                 std::strerror(rc));
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace pelinar::shell
