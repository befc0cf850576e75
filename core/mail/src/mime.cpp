/*
 * Reads raw mail with GMime and copies what it finds into plain structs and JSON. verify_sender
 * and extract_attachments parse the bytes, note the line-end style in t_crlf, then walk the part
 * tree through walk_parts and visit_part; headers are copied raw by raw_headers and decoded when
 * asked for. The style must be set before attachments are measured or written, as both depend on
 * it. Part pointers gathered by the walk are borrowed from the parsed message and are valid only
 * while it lives. ensure_gmime has to run before GMime is used.
 */
#include "pelinar/core/mime.hpp"

#include <cerrno>
#include <iconv.h>
#include <mutex>

#include <gmime/gmime.h>

#include "date_shape.hpp"

#include "pelinar/core/unicode_text.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::core {

namespace {

// Owning handle for GObjects.
template <class T>
struct GPtr {
  T* p = nullptr;
  // Takes over the caller's reference without adding one, so it is meant for pointers a GMime call
  // hands over, not for borrowed ones.
  explicit GPtr(T* ptr = nullptr) : p(ptr) {}
  ~GPtr() {
    if (p) g_object_unref(p);
  }
  // A copy would release the same reference twice.
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  T* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// For strings GLib allocated and the caller must free; null gives an empty string. A borrowed
// string passed here would be freed under its owner.
std::string take_gchar(char* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// Bytes in `charset` as UTF-8; every sequence that does not convert becomes U+FFFD. Text with no
// charset, a UTF-8/ASCII charset or one iconv does not know is read as UTF-8.
std::string to_utf8(std::string_view bytes, const char* charset) {
  if (!charset || !*charset) return text::lossy_utf8(bytes);
  const char* canon = g_mime_charset_canon_name(charset);
  if (!canon || g_ascii_strcasecmp(canon, "utf-8") == 0 || g_ascii_strcasecmp(canon, "us-ascii") == 0)
    return text::lossy_utf8(bytes);
  iconv_t cd = g_mime_iconv_open("UTF-8", charset);
  if (cd == (iconv_t)-1) return text::lossy_utf8(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  char buf[8192];
  // iconv takes a non-const pointer but does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inleft = bytes.size();
  while (inleft > 0) {
    char* o = buf;
    std::size_t oleft = sizeof buf;
    // iconv moves in and inleft past what it has converted, so each round goes on from there.
    // Whatever reached the buffer is appended before the result is looked at, since a failed call
    // may have converted some text first.
    std::size_t r = iconv(cd, &in, &inleft, &o, &oleft);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // The 8192-byte buffer is full, which is no error: the next round starts with it empty.
    if (errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (errno == EINVAL) break;  // cut off inside a character at the end
    ++in;                        // EILSEQ and anything else: skip one byte
    --inleft;
  }
  // Flush a stateful encoding's shift sequence.
  char* o = buf;
  std::size_t oleft = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &oleft);
  out.append(buf, static_cast<std::size_t>(o - buf));
  g_mime_iconv_close(cd);
  return text::lossy_utf8(out);
}

// The body of a leaf part with its transfer encoding undone; nullopt when it has none.
std::optional<std::string> decoded_content(GMimePart* part) {
  // Writing through the data wrapper undoes base64 or quoted-printable. The byte array belongs to
  // the memory stream, so its content is copied into a string before the stream is released on
  // return.
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return std::nullopt;
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, mem.get()) < 0) return std::nullopt;
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return std::string(reinterpret_cast<const char*>(arr->data), arr->len);
}

// Undoes the transfer encoding first and converts the charset second, since the charset describes
// the decoded bytes. Anything but a leaf part gives nullopt.
std::optional<std::string> body_text(GMimeObject* obj) {
  if (!GMIME_IS_PART(obj)) return std::nullopt;
  auto bytes = decoded_content(GMIME_PART(obj));
  if (!bytes) return std::nullopt;
  return to_utf8(*bytes, g_mime_object_get_content_type_parameter(obj, "charset"));
}

// How the message writes line ends; non-leaf attachments are measured in the same style.
thread_local bool t_crlf = true;

std::uint64_t attachment_size(GMimeObject* obj) {
  // A null stream counts the bytes written to it and stores none, so even a large attachment is
  // measured without being held in memory. For a leaf the count is of decoded bytes; a failed
  // write counts as 0.
  GPtr<GMimeStream> null(g_mime_stream_null_new());
  if (GMIME_IS_PART(obj)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(obj));
    if (!content || g_mime_data_wrapper_write_to_stream(content, null.get()) < 0) return 0;
  } else {
    GMimeFormatOptions* fo = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(fo, t_crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    ssize_t r = g_mime_object_write_content_to_stream(obj, fo, null.get());
    g_mime_format_options_free(fo);
    if (r < 0) return 0;
  }
  return GMIME_STREAM_NULL(null.get())->written;
}

// A part without a content type is taken as "text/plain", the MIME default. Lower case lets
// visit_part compare types directly.
std::string lower_mime_type(GMimeObject* obj) {
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  if (!ct) return "text/plain";
  return unicode::to_lower(text::lossy_utf8(take_gchar(g_mime_content_type_get_mime_type(ct))));
}

// Tells a missing parameter from one without a value: present is false for the first, true with a
// null result for the second. visit_part uses this to pick between an empty name and a fallback.
const char* param_value(GMimeParamList* list, const char* name, bool& present) {
  present = false;
  if (!list) return nullptr;
  GMimeParam* p = g_mime_param_list_get_parameter(list, name);
  if (!p) return nullptr;
  present = true;
  return g_mime_param_get_value(p);
}

// One attachment found by the walk: its part and what the list shows of it (the size is measured
// only by the caller that needs it).
struct AttachmentPart {
  GMimeObject* object = nullptr;
  AttachmentInfo info;
};

// The bodies are looked for only when `html` and `text` are given.
void visit_part(GMimeObject* obj, std::optional<std::string>* html, std::optional<std::string>* text,
                std::vector<AttachmentPart>& attachments, std::vector<GMimeObject*>& stack) {
  std::string type = lower_mime_type(obj);
  GMimeContentDisposition* disp = g_mime_object_get_content_disposition(obj);
  bool is_attachment_kind = false;
  bool has_filename = false;
  const char* filename = nullptr;
  if (disp) {
    const char* kind = g_mime_content_disposition_get_disposition(disp);
    is_attachment_kind = kind && unicode::to_lower(unicode::trim(kind)) == "attachment";
    filename = param_value(g_mime_content_disposition_get_parameters(disp), "filename", has_filename);
  }
  // An explicit "attachment" counts for any type, a mere file name just for non-text types. So an
  // inline text/plain part with a file name can still be the body, while an inline image with one
  // is listed as an attachment.
  if (is_attachment_kind || (has_filename && !type.starts_with("text/"))) {
    AttachmentPart a;
    a.object = obj;
    if (has_filename) {
      a.info.name = filename ? text::lossy_utf8(filename) : std::string();
    } else {
      bool has_name = false;
      GMimeContentType* ct = g_mime_object_get_content_type(obj);
      const char* name = ct ? param_value(g_mime_content_type_get_parameters(ct), "name", has_name) : nullptr;
      // Without a file name the "name" parameter of Content-Type is tried, then a fixed word. A
      // name that is present but has no value stays empty.
      a.info.name = has_name ? (name ? text::lossy_utf8(name) : std::string()) : std::string("príloha");
    }
    a.info.mime = type;
    attachments.push_back(std::move(a));
    // Returning here keeps an attached multipart whole: its inner parts are neither listed nor
    // searched for a body.
    return;
  }
  if (type.size() >= 10 && type.starts_with("multipart/")) {
    if (GMIME_IS_MULTIPART(obj)) {
      GMimeMultipart* mp = GMIME_MULTIPART(obj);
      // Pushed from last to first because the stack pops the newest: children A, B, C go on as C,
      // B, A and are visited as A, B, C.
      for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i) stack.push_back(g_mime_multipart_get_part(mp, i));
    }
    return;
  }
  if (!html || !text) return;
  // The first part of each kind that yields text wins. If body_text gives nullopt, the slot stays
  // open for a later part. Other types that get this far are ignored.
  if (type == "text/plain" && !*text) {
    *text = body_text(obj);
  } else if (type == "text/html" && !*html) {
    *html = body_text(obj);
  }
}

// Walks a part and its sub-parts in document order, with its own stack.
void walk_parts(GMimeObject* part, std::optional<std::string>* html, std::optional<std::string>* text,
                std::vector<AttachmentPart>& attachments) {
  if (!part) return;
  // An explicit stack keeps deeply nested messages from using up the call stack.
  std::vector<GMimeObject*> stack{part};
  while (!stack.empty()) {
    GMimeObject* obj = stack.back();
    stack.pop_back();
    if (obj) visit_part(obj, html, text, attachments, stack);
  }
}

// The bytes of an attachment: a leaf part's body with its transfer encoding undone (empty when
// that fails); an attached message or multipart as GMime writes its content, in the message's
// own line-end style (what attachment_size measures).
std::string attachment_bytes(GMimeObject* obj) {
  // A failed decode and an empty part both give an empty string here, so the caller cannot tell
  // them apart.
  if (GMIME_IS_PART(obj)) return decoded_content(GMIME_PART(obj)).value_or(std::string());
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  GMimeFormatOptions* fo = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(fo, t_crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
  ssize_t r = g_mime_object_write_content_to_stream(obj, fo, mem.get());
  g_mime_format_options_free(fo);
  if (r < 0) return {};
  GByteArray* arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  return std::string(reinterpret_cast<const char*>(arr->data), arr->len);
}

GMimeParserOptions* parser_options() { return nullptr; }  // GMime's defaults: loose RFC compliance

// Keeps header order and repeated names, which first_header_value and the joined To and Cc depend
// on. Values stay folded and encoded until a reader decodes them.
std::vector<RawHeader> raw_headers(GMimeHeaderList* list) {
  std::vector<RawHeader> out;
  if (!list) return out;
  int n = g_mime_header_list_get_count(list);
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(h);
    const char* raw = g_mime_header_get_raw_value(h);
    out.push_back({name ? name : "", raw ? raw : ""});
  }
  return out;
}

// Returns an empty string when GLib cannot represent the time. The offset is written as fixed text
// because the time is already UTC: 0 gives "1970-01-01T00:00:00+00:00".
std::string format_unix_utc(gint64 secs) {
  GDateTime* dt = g_date_time_new_from_unix_utc(secs);
  if (!dt) return {};
  std::string out = take_gchar(g_date_time_format(dt, "%Y-%m-%dT%H:%M:%S+00:00"));
  g_date_time_unref(dt);
  return out;
}

}  // namespace

// call_once lets several threads come here first at the same time: one runs the set-up and the
// others wait for it.
void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Fills html and text only where they are still empty, and appends to attachments. The sizes of
// attached messages follow t_crlf, so the line-end style must already be set for this message.
void walk_mime_parts(GMimeObject* part, std::optional<std::string>& html, std::optional<std::string>& text,
                     std::vector<AttachmentInfo>& attachments) {
  std::vector<AttachmentPart> found;
  walk_parts(part, &html, &text, found);
  for (auto& a : found) {
    a.info.size = attachment_size(a.object);
    attachments.push_back(std::move(a.info));
  }
}

// Returns up to count attachments starting at index first, in the order verify_sender lists them,
// since both use the same walk. With five found, first 1 and count 2 give indexes 1 and 2. A first
// beyond the end gives no attachments and no error.
Result<ExtractedAttachments> extract_attachments(std::string_view raw, std::size_t first, std::size_t count) {
  ensure_gmime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), parser_options()));
  if (!message) return std::unexpected(CoreError::parse(raw.empty() ? "správa je prázdna" : "hlavičky sa nedajú prečítať"));
  std::size_t lf = raw.find('\n');
  // The first line break decides for the whole message. In "A\r\n" the LF is at 2 and the byte
  // before it is CR, so the style is CR LF; without any LF it is plain LF.
  t_crlf = lf != std::string_view::npos && lf > 0 && raw[lf - 1] == '\r';
  std::vector<AttachmentPart> found;
  walk_parts(g_mime_message_get_mime_part(message.get()), nullptr, nullptr, found);
  ExtractedAttachments out;
  std::vector<RawHeader> headers = raw_headers(g_mime_object_get_header_list(GMIME_OBJECT(message.get())));
  out.from = first_header_value(headers, "from").value_or("");
  out.subject = first_header_value(headers, "subject").value_or("");
  out.message_id = first_header_value(headers, "message-id").value_or("");
  // Bodies are decoded here and not during the walk, so attachments outside the requested range
  // cost no decoding.
  for (std::size_t i = first; i < found.size() && out.attachments.size() < count; ++i)
    out.attachments.push_back(
        {std::move(found[i].info.name), std::move(found[i].info.mime), attachment_bytes(found[i].object)});
  return out;
}

// Unfolds before decoding, so that encoded words split over lines are seen as one value. It does
// not run ensure_gmime itself; extract_attachments, verify_sender and parse_from_header do that
// before they get here.
std::string decode_header_value(std::string_view raw_value) {
  std::string raw(raw_value);
  char* unfolded = g_mime_utils_header_unfold(raw.c_str());
  char* decoded = g_mime_utils_header_decode_text(parser_options(), unfolded);
  g_free(unfolded);
  return text::lossy_utf8(take_gchar(decoded));
}

// Names match without regard to case and the topmost match wins. nullopt means the header is
// absent, while a header with no content gives an empty string.
std::optional<std::string> first_header_value(const std::vector<RawHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (text::ascii_iequals(h.name, name)) return decode_header_value(h.raw_value);
  return std::nullopt;
}

// Returns the display name and address of the first mailbox in the first From header. A group is
// represented by its first member, and an empty group is skipped. With no From header both strings
// are empty.
std::pair<std::string, std::string> parse_from_header(const std::vector<RawHeader>& headers) {
  const RawHeader* from = nullptr;
  for (const auto& h : headers)
    if (text::ascii_iequals(h.name, "from")) {
      from = &h;
      break;
    }
  if (!from) return {};
  ensure_gmime();
  std::string unfolded = take_gchar(g_mime_utils_header_unfold(from->raw_value.c_str()));
  InternetAddressList* list = internet_address_list_parse(parser_options(), unfolded.c_str());
  std::optional<std::pair<std::string, std::string>> found;
  if (list) {
    int n = internet_address_list_length(list);
    for (int i = 0; i < n && !found; ++i) {
      InternetAddress* ia = internet_address_list_get_address(list, i);
      if (INTERNET_ADDRESS_IS_GROUP(ia)) {
        InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
        if (!members || internet_address_list_length(members) == 0) continue;
        ia = internet_address_list_get_address(members, 0);
      }
      if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) continue;
      const char* name = internet_address_get_name(ia);
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
      found.emplace(text::lossy_utf8(name ? name : ""), text::lossy_utf8(addr ? addr : ""));
    }
    // The addresses belong to the list, so found must hold its own copies of the strings before
    // this.
    g_object_unref(list);
  }
  if (found) return *found;
  // Nothing parsed as a mailbox, so the whole decoded value is returned in the address place with
  // an empty name.
  return {std::string(), decode_header_value(from->raw_value)};
}

// Gathers addresses from all headers with this name, in order and with duplicates kept. Unlike
// parse_from_header it takes all mailboxes of a group. A header that does not parse is skipped and
// the rest still count.
std::vector<std::string> header_addresses(const std::vector<RawHeader>& headers, std::string_view name) {
  std::vector<std::string> out;
  ensure_gmime();
  for (const auto& h : headers) {
    if (!text::ascii_iequals(h.name, name)) continue;
    std::string unfolded = take_gchar(g_mime_utils_header_unfold(h.raw_value.c_str()));
    InternetAddressList* list = internet_address_list_parse(parser_options(), unfolded.c_str());
    if (!list) continue;
    auto take = [&out](InternetAddress* ia) {
      if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) return;
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
      if (addr && *addr) out.push_back(text::lossy_utf8(addr));
    };
    for (int i = 0, n = internet_address_list_length(list); i < n; ++i) {
      InternetAddress* ia = internet_address_list_get_address(list, i);
      if (!INTERNET_ADDRESS_IS_GROUP(ia)) {
        take(ia);
        continue;
      }
      // A group holds mailboxes only (RFC 5322 nests no groups).
      if (InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)))
        for (int j = 0, m = internet_address_list_length(members); j < m; ++j)
          take(internet_address_list_get_address(members, j));
    }
    g_object_unref(list);
  }
  return out;
}

// Converts to UTC, so the sender's offset is folded into the time: "Mon, 01 Jan 2024 10:00:00
// +0200" becomes "2024-01-01T08:00:00+00:00". An incomplete or unreadable date gives an empty
// string.
std::string date_to_rfc3339(std::string_view date_value) {
  if (!is_complete_date(date_value)) return {};  // GMime would guess the parts it cannot read
  ensure_gmime();
  std::string v(date_value);
  GDateTime* dt = g_mime_utils_header_decode_date(v.c_str());
  if (!dt) return {};
  gint64 secs = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  return format_unix_utc(secs);
}

// Parses the bytes as a MIME part and copies its headers out, so the result does not depend on the
// GMime objects released on return.
Result<std::vector<RawHeader>> parse_header_block(std::string_view bytes) {
  ensure_gmime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GPtr<GMimeObject> part(g_mime_parser_construct_part(parser.get(), parser_options()));
  if (!part) return std::unexpected(CoreError::parse("hlavičky sa nedajú prečítať"));
  return raw_headers(g_mime_object_get_header_list(part.get()));
}

// Builds the full ParsedMessage: bodies, attachment list, decoded headers and the sender check
// from overenie_from_headers. There is no error result; a message that cannot be parsed still
// comes back with its uid.
ParsedMessage verify_sender(std::string_view raw, std::uint32_t uid) {
  ensure_gmime();
  ParsedMessage m;
  m.uid = uid;

  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), parser_options()));
  if (!message) {
    std::string why = raw.empty() ? "správa je prázdna" : "hlavičky sa nedajú prečítať";
    // The reason goes into the subject and the raw bytes into the text, so the reader still sees
    // something. The other fields keep their defaults.
    m.subject = "(nerozobrateľná správa: " + why + ")";
    m.text = text::lossy_utf8(raw);
    return m;
  }

  std::size_t lf = raw.find('\n');
  t_crlf = lf != std::string_view::npos && lf > 0 && raw[lf - 1] == '\r';
  walk_mime_parts(g_mime_message_get_mime_part(message.get()), m.html, m.text, m.attachments);

  std::vector<RawHeader> headers = raw_headers(g_mime_object_get_header_list(GMIME_OBJECT(message.get())));
  auto first = [&](std::string_view name) { return first_header_value(headers, name); };
  auto all_joined = [&](std::string_view name) {
    std::string out;
    // A flag and not out.empty(), because a first header with an empty value must still be
    // followed by the separator.
    bool any = false;
    for (const auto& h : headers) {
      if (!text::ascii_iequals(h.name, name)) continue;
      if (any) out += ", ";
      out += decode_header_value(h.raw_value);
      any = true;
    }
    return out;
  };
  m.subject = first("subject").value_or("");
  m.from = first("from").value_or("");
  m.to = all_joined("to");
  m.cc = all_joined("cc");
  if (auto d = first("date")) m.date = date_to_rfc3339(*d);
  m.message_id = first("message-id").value_or("");
  m.in_reply_to = first("in-reply-to").value_or("");
  // Disposition-Notification-To wins whenever it is present, even if empty; Return-Receipt-To is
  // the fallback.
  if (auto dn = first("disposition-notification-to")) m.receipt_to = *dn;
  else m.receipt_to = first("return-receipt-to").value_or("");

  std::vector<HeaderField> verification;
  for (const auto& h : headers) {
    if (text::ascii_iequals(h.name, "reply-to") || text::ascii_iequals(h.name, "received-spf") || text::ascii_iequals(h.name, "authentication-results") ||
        text::ascii_iequals(h.name, "arc-authentication-results")) {
      verification.push_back({h.name, decode_header_value(h.raw_value)});
      // Stops at 30 matching headers, which bounds the work on a message stuffed with them.
      // Headers are read from the top, so the uppermost ones are kept.
      if (verification.size() == 30) break;
    }
  }
  // m.from holds the whole decoded header for display, while the check gets the name and address
  // as separate parsed values.
  auto [from_name, from_address] = parse_from_header(headers);
  m.overenie = overenie_from_headers(verification, from_name, from_address);
  m.reply_to = m.overenie.reply_to;
  return m;
}

// Carries the size but no content; the bytes come from extract_attachments.
json::Ordered to_json(const AttachmentInfo& a) {
  json::Ordered j = json::Ordered::object();
  j["name"] = a.name;
  j["mime"] = a.mime;
  j["size"] = a.size;
  return j;
}

json::Ordered to_json(const ParsedMessage& m) {
  json::Ordered j = json::Ordered::object();
  j["uid"] = m.uid;
  j["subject"] = m.subject;
  j["from"] = m.from;
  j["to"] = m.to;
  j["cc"] = m.cc;
  j["date"] = m.date;
  // Null means no such body was found, which differs from a body that is there but empty.
  j["html"] = m.html ? json::Ordered(*m.html) : json::Ordered(nullptr);
  j["text"] = m.text ? json::Ordered(*m.text) : json::Ordered(nullptr);
  json::Ordered atts = json::Ordered::array();
  for (const auto& a : m.attachments) atts.push_back(to_json(a));
  j["attachments"] = std::move(atts);
  j["message_id"] = m.message_id;
  j["in_reply_to"] = m.in_reply_to;
  j["receipt_to"] = m.receipt_to;
  j["reply_to"] = m.reply_to;
  j["overenie"] = to_json(m.overenie);
  // Written as null on each call, so the key is present in the output though ParsedMessage
  // supplies no value for it.
  j["spam"] = nullptr;
  return j;
}

}  // namespace pelinar::core
