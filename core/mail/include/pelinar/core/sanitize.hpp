// The HTML sanitizer: received mail HTML (display policy) and imported signatures (signature
// policy) rebuilt from an allow-list, on gumbo's HTML5 parser and our own serializer.
//
// What the output guarantees, whatever the input:
//   - only allow-listed HTML-namespace elements and allow-listed attributes survive; script
//     (and, for signatures, style) goes with its content; svg/math and every other element are
//     unwrapped (their text stays);
//   - href, src and cite keep a value only when it is relative or its scheme is allowed, the
//     scheme read as a browser reads it (blanks, tabs, newlines and control characters around
//     or inside, character references and case do not hide "javascript:"); a data: URL is kept
//     only for an image type;
//   - every <a> carries rel="noopener noreferrer";
//   - text is escaped everywhere except inside a kept <style>, where nothing can close the
//     element ("</" is written "<\/");
//   - the output is a fixed point: sanitizing it again gives the same bytes; ordinary mail gets
//     there in one parse, because the output is written as the parser builds it back;
//   - no recursion anywhere, and work linear in the input: before parsing, tags nested deeper
//     than 256 levels and attributes beyond the 256th of a tag are cut out (a browser flattens
//     such trees too), and the parse runs in an arena with a memory budget. Input that still
//     exceeds it, or that does not settle into a fixed point within a few rounds, comes out as
//     escaped text.
//
// Never fails; both functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace pelinar::core {

// Received mail: keeps <style> and inline styles; URL schemes http, https, mailto, cid, data.
std::string sanitize_html_keep_style(std::string_view html);

// Imported signatures: drops <style> with its content; URL schemes as above plus tel.
std::string sanitize_signature_html(std::string_view html);

namespace sanitize_detail {

// The scheme of a URL value, lower-cased, as a browser's URL parser finds it; empty when the
// value has none (a relative URL or a fragment).
std::string url_scheme(std::string_view value);

// The input with tags nested deeper than `max_depth` and attributes beyond `max_attributes`
// per tag cut out, by a light tokenizer with a model of HTML's implied end tags. Returns the
// input unchanged when nothing exceeds the limits.
std::string limit_markup(std::string_view html, std::size_t max_depth = 256, std::size_t max_attributes = 256,
                         std::size_t max_formatting = 24);

// One round of cleaning without the fixed-point loop (tests and benchmarks).
std::string sanitize_once(std::string_view html, bool signature_policy);

// The whole cleaning with every character of text given to the parser, none held out of it: what
// the held text must not change (tests).
std::string sanitize_reading_all_text(std::string_view html, bool signature_policy);

// How many parses cleaning `html` takes: 1 for ordinary mail, more where the first output is not
// yet a fixed point (tests and benchmarks).
int parses_needed(std::string_view html, bool signature_policy);

}  // namespace sanitize_detail

}  // namespace pelinar::core
