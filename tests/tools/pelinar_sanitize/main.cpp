// pelinar_sanitize display|signature
// Reads HTML on standard input and writes it cleaned with the display policy (received mail)
// or the signature policy (imported signatures) to standard output.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "pelinar/core/sanitize.hpp"

int main(int argc, char** argv) {
  std::string policy = argc == 2 ? argv[1] : "";
  if (policy != "display" && policy != "signature") {
    std::fprintf(stderr, "použitie: pelinar_sanitize display|signature < vstup.html\n");
    return 2;
  }
  std::string html(std::istreambuf_iterator<char>(std::cin), {});
  std::cout << (policy == "display" ? pelinar::core::sanitize_html_keep_style(html)
                                    : pelinar::core::sanitize_signature_html(html));
  return 0;
}
