// The front end's files, embedded in the executable: each entry is the brotli-compressed bytes
// of one file of the front-end build, looked up by its path ("/index.html"). Only the
// compressed bytes are kept; an entry is decompressed when the web view asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace pelinar::shell {

struct Asset {
  std::string_view path;                  // with a leading slash
  std::span<const std::uint8_t> brotli;   // RFC 7932
  std::size_t size = 0;                   // bytes once decompressed
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const Asset> entries) : entries_(entries) {}

  const Asset* find(std::string_view path) const;
  std::span<const Asset> entries() const { return entries_; }
  std::size_t compressed_bytes() const;
  std::size_t bytes() const;

 private:
  std::span<const Asset> entries_;
};

// The table generated from the front-end build at build time.
AssetTable embedded_assets();

// Decompresses one entry; a truncated or corrupt entry, or one whose size differs from the
// recorded size, is an error.
std::expected<std::string, std::string> decompress(const Asset& asset);

// The content type that follows from the path's extension; "application/octet-stream" otherwise.
std::string_view content_type(std::string_view path);

}  // namespace pelinar::shell
