// pelinar_parse FILE.eml [UID]
// Prints the ParsedMessage of the file (with its sender verdict under "overenie") as JSON,
// exactly as get_message would answer it before the HTML is cleaned ("spam" is null).
// "-" reads the message from standard input.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "pelinar/core/mime.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "použitie: pelinar_parse SÚBOR.eml [UID]\n");
    return 2;
  }
  std::string raw;
  std::string path = argv[1];
  if (path == "-") {
    raw.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "súbor sa nedá otvoriť: %s\n", path.c_str());
      return 1;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    raw = ss.str();
  }
  std::uint32_t uid = 0;
  if (argc == 3) uid = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  auto parsed = pelinar::core::verify_sender(raw, uid);
  std::cout << pelinar::core::to_json(parsed).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << "\n";
  return 0;
}
