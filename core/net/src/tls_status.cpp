/*
 * Remembers, per server, the last recorded TLS state in one map for the whole process. Recording
 * replaces the entry under the key and lookup hands out a copy; both take the same mutex. The imap
 * and smtp key prefixes keep the two services of a host apart.
 */
#include "pelinar/core/tls_status.hpp"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "pelinar/core/tls.hpp"

namespace pelinar::core {

namespace {

std::mutex cache_mutex;
// Created on first record; absent means "nothing recorded yet".
std::unique_ptr<std::map<std::string, TlsStatus, std::less<>>> cache;

}  // namespace

std::string imap_tls_key(std::string_view host, std::uint16_t port) { return fmt::format("imap:{}:{}", host, port); }
std::string smtp_tls_key(std::string_view host, std::uint16_t port) { return fmt::format("smtp:{}:{}", host, port); }

void record_imap_tls_status(const std::string& key, TlsStatus status) {
  std::lock_guard lock(cache_mutex);
  if (!cache) cache = std::make_unique<std::map<std::string, TlsStatus, std::less<>>>();
  (*cache)[key] = std::move(status);
}

// Must not hold cache_mutex here: the recording call at the end locks it, and the mutex is not
// recursive.
void record_smtp_tls_status(const std::string& key, bool own_stack) {
  TlsStatus s;
  if (own_stack) {
    s.version = "TLSv1_3";
    if (default_tls_provider_is_pq_only()) s.group = "X25519MLKEM768";
    s.path = kTlsPathOwn;
  } else {
    s.path = kTlsPathSystem;
  }
  record_imap_tls_status(key, std::move(s));
}

std::optional<TlsStatus> tls_status_lookup(const std::string& key) {
  std::lock_guard lock(cache_mutex);
  if (!cache) return std::nullopt;
  auto it = cache->find(key);
  if (it == cache->end()) return std::nullopt;
  // Copied while the lock is held, so the result stays valid if another thread replaces the entry.
  return it->second;
}

}  // namespace pelinar::core
