// kavri-man OUTPUT_DIR EPOCH: writes the manual page of every command of
// kavri into OUTPUT_DIR as NAME.1, dated by EPOCH (seconds since 1970).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "man/man_page.h"

int main(int argc, char** argv) {
  std::int64_t epoch = 0;
  const std::string_view epochText = argc == 3 ? argv[2] : "";
  const auto [end, error] =
      std::from_chars(epochText.data(), epochText.data() + epochText.size(), epoch);
  if (argc != 3 || error != std::errc{} || end != epochText.data() + epochText.size()) {
    std::fprintf(stderr, "usage: kavri-man OUTPUT_DIR EPOCH\n");
    return 2;
  }
  const kavri::man::PageInfo info{kavri::man::DateOf(epoch), kavri::version::kVersion};
  const std::unique_ptr<kavri::cmdline::Command> root = kavri::man::NewDocumentedTree();
  const kavri::Result<kavri::man::Texts> texts = kavri::man::DocumentedTexts();
  kavri::Result<std::vector<kavri::man::Page>> pages =
      texts ? kavri::man::Pages(*root, info, *texts)
            : kavri::Result<std::vector<kavri::man::Page>>(std::unexpected(texts.error()));
  if (!pages) {
    std::fprintf(stderr, "kavri-man: %s\n", pages.error().message.c_str());
    return 1;
  }
  for (const kavri::man::Page& page : *pages) {
    const std::string path = std::string(argv[1]) + "/" + page.name + ".1";
    std::ofstream out(path, std::ios::binary);
    out << page.text;
    out.close();
    if (!out) {
      std::fprintf(stderr, "kavri-man: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
