// An attachment of the companion's shared mail, downloaded into the user's download folder.
//
// Only addresses under the paired server are fetched: the address must begin with the base and
// "/" byte for byte, and the URL parser must agree on scheme, host and port, before the token is
// even read. The body streams into an unnamed file in the download folder and is counted as it
// arrives; one byte over 50 MiB stops the transfer and nothing is kept. Only a whole file gets a
// name, linked under the cleaned name or the next free "name (n).ext" without ever replacing or
// following what is there, so a crash never leaves a partial file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "pelinar/core/error.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/core/vault.hpp"
#include "pelinar/core/zorvelo_connection.hpp"

namespace pelinar::core {

inline constexpr std::uint64_t kZorveloAttachmentCap = 52'428'800;
inline constexpr std::string_view kZorveloForeignAttachmentText = "príloha nie je z tvojej inštancie Zorvela";
inline constexpr std::string_view kZorveloAttachmentTooLargeText = "príloha je väčšia ako 50 MB";

// Downloads `url` with the device's token into `downloads` (created when missing) under the
// cleaned `nazov`; answers the saved file's path (lossy UTF-8), marked with user.xdg.origin.url.
Result<std::string> zorvelo_priloha(Store& store, const std::filesystem::path& downloads, std::string_view url,
                                    std::string_view nazov, const ZorveloLink& link);

// Whether `url` lies under the base: the prefix base + "/" byte for byte, and the same scheme,
// host and port as the URL parser reads them.
bool zorvelo_url_under_base(std::string_view url, std::string_view base);

}  // namespace pelinar::core
