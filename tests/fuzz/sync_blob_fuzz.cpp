// Fuzzes what the profile sync reads from its server: the GET answer (object or array form) and
// the blob inside it. No input may crash either; a blob that opens holds exactly the bytes that
// were sealed (sealing the input and opening it again gives the input back).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "pelinar/core/profile_sync.hpp"
#include "pelinar/core/sync_keys.hpp"
#include "pelinar/core/sync_payload.hpp"

using namespace pelinar::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const std::array<std::uint8_t, 32> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  if (auto remote = read_sync_remote(input)) {
    if (auto plain = decrypt_sync_blob(key, remote->blob)) (void)blob_from_json(plain->view());
  } else {
    FUZZ_CHECK(!remote.error().empty());
  }
  auto opened = decrypt_sync_blob(key, input);
  if (!opened) {
    std::string text = opened.error().display();
    FUZZ_CHECK(text.starts_with("blob: ") || text == "blob je poškodený" ||
               text == "nesprávne hlavné heslo alebo poškodený profil");
  }
  auto sealed = encrypt_sync_blob(key, std::string(input));
  FUZZ_CHECK(sealed.has_value());
  auto again = decrypt_sync_blob(key, *sealed + "\n");
  FUZZ_CHECK(again && again->view() == input);
  return 0;
}
