// The signed self-updater: reads the release manifest, downloads the new executable, verifies
// its minisign signature (Ed25519; prehashed with BLAKE2b-512 or not) against the public key of
// the build settings over the exact downloaded bytes, and only then replaces the executable
// atomically (a new file beside it, renamed over it). Nothing is written for an update whose
// signature does not verify.
//
// Manifest ("/aktualizacie/latest.json"):
//   {"version":"0.21.0","notes":"…","pub_date":"…",
//    "platforms":{"linux-x86_64":{"url":"https://…","signature":"<base64 of the .minisig file>"}}}
// (a manifest without "platforms" may carry "url" and "signature" at the top level).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pelinar/core/json.hpp"
#include "pelinar/shell/context.hpp"

namespace pelinar::shell {

inline constexpr std::string_view kUpdaterPlatform = "linux-x86_64";

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;   // base64 of the minisign signature file
  core::json::Value raw;   // the whole manifest
};

// Reads the manifest; nullopt when it offers nothing newer than `current`.
std::expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view text, const SemVer& current);

// -1, 0, 1 by semantic-version precedence.
int compare_versions(const SemVer& a, const SemVer& b);

// Verifies a minisign signature (`signature_b64`: base64 of the .minisig text) of `data` with
// the public key (`pubkey_b64`: base64 of the .pub text).
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature_b64,
                                                 std::string_view pubkey_b64);

// Verifies, then replaces `target` atomically with `data` (same mode as the old file).
std::expected<void, std::string> install_verified(std::string_view data, std::string_view signature_b64,
                                                  std::string_view pubkey_b64, const std::filesystem::path& target);

// HTTPS GET (plain HTTP only to localhost, 127.0.0.1 and ::1), at most `max_bytes`. A failed
// transfer answers "sťahovanie {url} zlyhalo: {download_failure_text}".
std::expected<std::string, std::string> http_get(const std::string& url, long timeout_ms, std::size_t max_bytes);

// libcurl's text of a failed download (`code` a CURLcode, `os_errno` the socket's errno), with a
// name that does not resolve, a refused connection, a time-out and an untrusted certificate said
// in Slovak first. The shell's own copy of the HTTP agent's rule: it links libcurl, not the core.
std::string download_failure_text(int code, long os_errno, std::string_view curl_text);

}  // namespace pelinar::shell
