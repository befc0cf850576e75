/*
 * Streams a multistatus document through libxml2's pull reader and builds one response at a time.
 * The read loop turns nodes into start, text and end calls with a depth, and the walker uses those
 * depths to tell what each piece belongs to. Properties wait until their propstat closes, and a
 * response goes to the callback when its own element closes. The other two readers are collectors
 * on top of this loop that drop everything they gathered when it reports a fault.
 */
#include "pelinar/core/dav_multistatus.hpp"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <memory>
#include <mutex>

#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// Parser set-up touches libxml2's global state, so it must run once even when several threads read
// answers at the same time.
void init_libxml_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Keeps libxml2 from printing its messages; a fault still reaches the caller through the negative
// result of xmlTextReaderRead.
void ignore_error(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// libxml2 gives null where there is nothing, such as the namespace of an unqualified element; that
// becomes an empty view. The bytes belong to the reader, so the walker copies what it keeps.
std::string_view text_of(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

void trim_in_place(std::string& s) {
  std::string_view t = unicode::trim(s);
  if (t.size() == s.size()) return;
  // The view points into the string itself, so the trimmed text is copied out before it is
  // assigned.
  s = std::string(t);
}

bool skip_prefix(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Whether the prolog (before the root element) holds a document type declaration.
bool declares_dtd(std::string_view s) {
  skip_prefix(s, "\xEF\xBB\xBF");
  while (true) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    if (s.starts_with("<?")) {
      auto end = s.find("?>");
      if (end == std::string_view::npos) return false;
      s.remove_prefix(end + 2);
    } else if (s.starts_with("<!--")) {
      auto end = s.find("-->", 4);
      if (end == std::string_view::npos) return false;
      s.remove_prefix(end + 3);
    } else {
      // Comments and processing instructions have been skipped by now, so "<!" ahead of the root
      // element can only open a document type declaration. An unclosed one of those returns false
      // above and is left for the parser to reject.
      return s.starts_with("<!");
    }
  }
}

// "HTTP/1.1 200 OK" → 200; 0 when there is no code.
int status_code(std::string_view status) {
  auto sp = status.find(' ');
  // Three characters must follow the first blank: "HTTP/1.1 200" has its blank at 8 and needs a
  // length of at least 12.
  if (sp == std::string_view::npos || status.size() < sp + 4) return 0;
  int code = 0;
  for (char c : status.substr(sp + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

struct ReaderDeleter {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

// Walks the element events of one answer and assembles responses. Depths are those of the
// element stack: the element whose start is being handled sits at depth == stack size.
class MultistatusWalker {
 public:
  explicit MultistatusWalker(const std::function<void(DavResponse&&)>& each) : each_(each) {}

  void start(std::string_view ns, std::string_view name, std::size_t depth) {
    bool dav = ns == dav_ns::kDav;
    if (!response_) {
      if (dav && name == "response") {
        response_.emplace();
        response_depth_ = depth;
      }
      return;
    }
    // Only a direct child counts as the response's own href; hrefs deeper down belong to
    // properties.
    if (depth == response_depth_ + 1 && !propstat_) {
      if (dav && name == "href") response_href_depth_ = depth;
      if (dav && name == "propstat") {
        propstat_ = true;
        propstat_depth_ = depth;
        status_.clear();
        pending_.clear();
      }
      return;
    }
    // Anything else inside the response but outside a propstat is ignored, including a status of
    // the response itself.
    if (!propstat_) return;
    if (depth == propstat_depth_ + 1) {
      if (dav && name == "prop") prop_depth_ = depth;
      if (dav && name == "status") status_depth_ = depth;
      return;
    }
    // Each direct child of prop opens a property, which stays the last entry of the pending list
    // until its element ends.
    if (prop_depth_ && depth == *prop_depth_ + 1) {
      pending_.push_back(DavProperty{std::string(ns), std::string(name), {}, {}, {}});
      property_depth_ = depth;
      return;
    }
    if (!property_depth_) return;
    // Only direct children are listed, while text and hrefs are gathered at any depth below the
    // property.
    if (depth == *property_depth_ + 1) pending_.back().children.emplace_back(std::string(ns), std::string(name));
    if (dav && name == "href" && !href_depth_) {
      pending_.back().hrefs.emplace_back();
      href_depth_ = depth;
    }
  }

  // One piece of text can go to several places: the text of an href inside a property is added
  // both to that href and to the property's text. The parser may deliver a text in pieces, hence
  // appending here and trimming only at the end.
  void text(std::string_view t) {
    if (!response_) return;
    if (response_href_depth_) response_->href.append(t);
    if (status_depth_) status_.append(t);
    if (property_depth_) {
      pending_.back().text.append(t);
      if (href_depth_) pending_.back().hrefs.back().append(t);
    }
  }

  // Must get the same depth as the matching start call, since a stored depth is what tells which
  // element is closing.
  void end(std::size_t depth) {
    if (!response_) return;
    if (href_depth_ == depth) {
      trim_in_place(pending_.back().hrefs.back());
      href_depth_.reset();
    }
    if (property_depth_ == depth) {
      trim_in_place(pending_.back().text);
      property_depth_.reset();
    }
    if (prop_depth_ == depth) prop_depth_.reset();
    if (status_depth_ == depth) status_depth_.reset();
    if (response_href_depth_ == depth) response_href_depth_.reset();
    if (propstat_ && depth == propstat_depth_) {
      // Judged only here because the status element may come after prop, when the properties have
      // already been read.
      int code = status_code(unicode::trim(status_));
      // A propstat without a status line is taken; one with a failure status is not.
      if (status_.empty() || (code >= 200 && code < 300))
        for (auto& p : pending_) response_->properties.push_back(std::move(p));
      pending_.clear();
      propstat_ = false;
    }
    if (depth == response_depth_) {
      trim_in_place(response_->href);
      // The response is moved out to the callback and then reset, so that the next response
      // element starts a fresh one.
      each_(std::move(*response_));
      response_.reset();
    }
  }

 private:
  // Held by reference, so the caller's function must outlive the walker.
  const std::function<void(DavResponse&&)>& each_;
  std::optional<DavResponse> response_;
  // Means something only while a response is open; the same holds for the propstat depth and its
  // flag.
  std::size_t response_depth_ = 0;
  std::optional<std::size_t> response_href_depth_;
  bool propstat_ = false;
  std::size_t propstat_depth_ = 0;
  std::optional<std::size_t> prop_depth_;
  std::optional<std::size_t> status_depth_;
  std::string status_;
  // Properties of the open propstat, not yet known to be wanted.
  std::vector<DavProperty> pending_;
  std::optional<std::size_t> property_depth_;
  std::optional<std::size_t> href_depth_;
};

}  // namespace

bool DavProperty::has_child(std::string_view child_ns, std::string_view child_name) const {
  for (const auto& [n, l] : children)
    if (n == child_ns && l == child_name) return true;
  return false;
}

// The pointer leads into the properties vector, so it must not be used after the response is
// moved, changed or destroyed.
const DavProperty* DavResponse::find(std::string_view ns, std::string_view name) const {
  for (const auto& p : properties)
    if (p.ns == ns && p.name == name) return &p;
  return nullptr;
}

bool for_each_dav_response(std::string_view body, const std::function<void(DavResponse&&)>& each) {
  // xmlReaderForMemory takes its size as an int, so a larger body is refused before the cast.
  // Neither refusal calls the callback.
  if (declares_dtd(body) || body.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  init_libxml_once();
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
      xmlReaderForMemory(body.data(), static_cast<int>(body.size()), nullptr, "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
  if (!reader) return false;
  xmlTextReaderSetErrorHandler(reader.get(), ignore_error, nullptr);
  MultistatusWalker walker(each);
  // Number of open elements: the root starts at 0, a response inside it at 1, its href at 2.
  std::size_t depth = 0;
  while (true) {
    int rc = xmlTextReaderRead(reader.get());
    if (rc == 0) return true;
    if (rc < 0) return false;
    switch (xmlTextReaderNodeType(reader.get())) {
      case XML_READER_TYPE_ELEMENT: {
        std::string_view ns = text_of(xmlTextReaderConstNamespaceUri(reader.get()));
        std::string_view name = text_of(xmlTextReaderConstLocalName(reader.get()));
        bool empty = xmlTextReaderIsEmptyElement(reader.get()) == 1;
        walker.start(ns, name, depth);
        // libxml2 sends no end event for an element written as "<a/>", so it is closed here at its
        // own depth. Otherwise the walker would take what follows as lying inside it.
        if (empty) {
          walker.end(depth);
        } else {
          ++depth;
        }
        break;
      }
      case XML_READER_TYPE_END_ELEMENT:
        // Stepping back first gives the end call the depth its start was given.
        if (depth > 0) --depth;
        walker.end(depth);
        break;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      // Whitespace nodes are passed on too, since a blank may separate two parts of one text;
      // trimming removes those at the ends.
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        walker.text(text_of(xmlTextReaderConstValue(reader.get())));
        break;
      default:
        break;
    }
  }
}

std::optional<std::vector<DavResponse>> read_multistatus(std::string_view body) {
  std::vector<DavResponse> out;
  if (!for_each_dav_response(body, [&](DavResponse&& r) { out.push_back(std::move(r)); })) return std::nullopt;
  return out;
}

std::vector<std::string> multistatus_values(std::string_view body, std::string_view ns, std::string_view name) {
  std::vector<std::string> out;
  bool ok = for_each_dav_response(body, [&](DavResponse&& r) {
    for (auto& p : r.properties)
      if (p.ns == ns && p.name == name) {
        // Takes the first match only, so a response adds at most one value.
        out.push_back(std::move(p.text));
        break;
      }
  });
  // Values gathered before a fault are dropped, so a caller never gets part of an answer.
  if (!ok) out.clear();
  return out;
}

}  // namespace pelinar::core
