#include "pelinar/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <fmt/format.h>

namespace pelinar::shell {

const Asset* AssetTable::find(std::string_view path) const {
  for (const auto& a : entries_)
    if (a.path == path) return &a;
  return nullptr;
}

std::size_t AssetTable::compressed_bytes() const {
  std::size_t n = 0;
  for (const auto& a : entries_) n += a.brotli.size();
  return n;
}

std::size_t AssetTable::bytes() const {
  std::size_t n = 0;
  for (const auto& a : entries_) n += a.size;
  return n;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  // The recorded size is exact, so one call either fills the buffer or fails.
  auto r = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &out_size,
                                   reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size)
    return std::unexpected(fmt::format("asset {} is damaged", asset.path));
  return out;
}

std::string_view content_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},          {"png", "image/png"},         {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"ico", "image/x-icon"},      {"webp", "image/webp"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"woff2", "font/woff2"},
      {"woff", "font/woff"},        {"txt", "text/plain"},        {"map", "application/json"},
  };
  for (auto [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

}  // namespace pelinar::shell
