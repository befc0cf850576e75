// The reader's attachment commands: saving one attachment to the download folder, checking a
// saved file before it is opened, handing the attachments of a message to the composer, and
// filling in the attachment names of cached messages for local search.
//
// Attachments are fetched with BODY.PEEK[], so none of this marks a message read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/core/error.hpp"
#include "pelinar/core/mime.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/imap/session.hpp"

namespace pelinar::core {

// At most this many attachments, and this many bytes of them together, go to the composer.
inline constexpr std::size_t kForwardMaxAttachments = 50;
inline constexpr std::uint64_t kForwardMaxBytes = 26214400;

// Attachment number `index` saved under its cleaned name (the next free one when taken) in the
// download folder or one sub-folder of it, marked with the message it came from. Answers the path.
Result<std::filesystem::path> save_attachment(Store& store, std::string_view account_id, std::string_view folder,
                                              std::uint32_t uid, std::size_t index,
                                              const std::optional<std::string>& subfolder,
                                              const imap::SessionOptions& options = {});

// Whether a path may be opened as a saved attachment: it must exist and lie inside the download
// folder once links and ".." are resolved. "príloha sa nenašla" or "prílohu mimo priečinka príloh
// Pelinar neotvorí" otherwise.
Result<void> check_saved_attachment(std::string_view path);

// The first min(count, 50) attachments of a message from one fetch, for forwarding; refused with
// "prílohy spolu presahujú 25 MB — prepošli ich po častiach" when together above 25 MiB.
Result<std::vector<FetchedAttachment>> forward_attachments(Store& store, std::string_view account_id,
                                                           std::string_view folder, std::uint32_t uid,
                                                           std::size_t count, const imap::SessionOptions& options = {});
// [{"name","mime","data" (standard base64 on one line)}, …]
json::Ordered out_attachments_json(const std::vector<FetchedAttachment>& attachments);

// Fetches cached messages that have attachments but no cached body yet (newest first, at most
// `limit`), and stores their sanitized bodies with their attachment names. Every body row records
// the names, so a message looked at once is never selected again. A message whose account is gone
// or whose fetch fails is passed over. Answers the number of rows written.
Result<std::uint32_t> fill_attachment_names(Store& store, std::uint32_t limit, const imap::SessionOptions& options = {});

}  // namespace pelinar::core
