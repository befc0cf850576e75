/*
 * Brings the signatures kept on a companion server into the local profile document. The import
 * loads the profile for the server's address, asks for the list without holding the profile lock,
 * then loads the document again under the lock and merges the list into it. Imported signatures
 * are recognised by their source, a fixed prefix followed by the server's id, so signatures with
 * any other source stay untouched.
 */
#include "pelinar/core/zorvelo_signatures.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "pelinar/core/sanitize.hpp"
#include "pelinar/core/zorvelo_connection.hpp"
#include "pelinar/core/zorvelo_pairing.hpp"

namespace pelinar::core {

namespace {

std::string signature_name(const ZorveloPodpis& p) {
  return p.firma.empty() ? p.nazov : fmt::format("{} — {}", p.nazov, p.firma);
}

// Merges the server's list into the document; answers whether anything changed.
bool merge_signatures(Profile& profile, const std::vector<ZorveloPodpis>& server) {
  std::set<std::string> sent;
  for (const auto& p : server) sent.insert(fmt::format("{}{}", kZorveloSignatureSource, p.id));
  bool changed = std::erase_if(profile.signatures, [&](const Signature& s) {
                   return s.source.starts_with(kZorveloSignatureSource) && !sent.contains(s.source);
                 }) > 0;

  for (const auto& p : server) {
    std::string source = fmt::format("{}{}", kZorveloSignatureSource, p.id);
    std::string name = signature_name(p);
    // Sanitized before the comparison below, because the stored text is sanitized too; comparing
    // raw HTML would report a change on every import whenever the sanitizer alters something.
    std::string html = sanitize_signature_html(p.html);
    auto found = std::find_if(profile.signatures.begin(), profile.signatures.end(),
                              [&](const Signature& s) { return s.source == source; });
    // A signature seen for the first time gets a fresh local id; a known one keeps its id, and
    // only its text and name are overwritten.
    if (found == profile.signatures.end()) {
      profile.signatures.push_back({new_signature_id(), std::move(name), std::move(source), std::move(html), "", {}});
      changed = true;
    } else if (found->html != html || found->name != name) {
      found->html = std::move(html);
      found->name = std::move(name);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::string new_signature_id() {
  static std::atomic<std::uint64_t> last{0};
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::uint64_t now = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
  std::uint64_t prev = last.load();
  std::uint64_t next;
  do {
    // Ids rise even when the clock stands still or steps back: with 255 handed out last and a
    // clock reading of 200, the next is 256, written "100". A failed exchange reloads prev, so two
    // threads cannot take the same number.
    next = std::max(now, prev + 1);
  } while (!last.compare_exchange_weak(prev, next));
  return fmt::format("{:x}", next);
}

Result<Profile> zorvelo_import_podpisy(Store& store, const ZorveloLink& link) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  auto server = zorvelo_get<std::vector<ZorveloPodpis>>(profile->zorvelo.url, "/api/pelinar/podpisy", link);
  if (!server) return std::unexpected(server.error());

  {
    auto lock = lock_profile();
    // The document may have changed while the server was asked; merging into the copy loaded
    // earlier would overwrite those changes.
    auto current = load_profile(store);
    if (!current) return std::unexpected(current.error());
    if (merge_signatures(*current, *server))
      if (auto saved = save_profile(store, *current); !saved) return std::unexpected(saved.error());
  }
  return load_profile(store);
}

}  // namespace pelinar::core
