// The sanitizer's two allow-lists (received mail, imported signatures) and the URL rule they
// share. Built once; every call reads the same tables.
#pragma once

#include <string>
#include <string_view>

#include <gumbo.h>

#include "html_syntax.hpp"

namespace pelinar::core::sanitizer {

struct Policy {
  TagSet keep{};
  TagSet drop_with_content{};  // matched by name in any namespace
  bool tel = false;
};

// Received mail: keeps <style>; the signature policy drops it with its content and allows tel:.
const Policy& display_policy();
const Policy& signature_policy();

// Whether an attribute survives on an allowed element (generic or element-specific).
bool attribute_allowed(GumboTag tag, std::string_view name);

// href, src and cite: their values pass the URL rule.
bool is_url_attribute(std::string_view name);
bool url_allowed(std::string_view value, const Policy& p);

// The scheme of a URL value, lower-cased, as a browser's URL parser reads it; empty for none.
std::string url_scheme(std::string_view value);

}  // namespace pelinar::core::sanitizer
