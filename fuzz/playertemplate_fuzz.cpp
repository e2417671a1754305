// Fuzzes the player page template with the input as a template and a name:
// any template renders without fault, a template without "<" renders as it
// stands, and a name reaches the page escaped as appendHtml escapes it, in a
// loop's entries too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "playertemplate.h"
#include "webtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the name, the rest the template.
  const size_t newline = input.find('\n');
  const std::string_view name = input.substr(0, std::min<size_t>(newline, 43));
  const std::string_view text =
      newline == std::string_view::npos ? "" : input.substr(newline + 1);

  playerFigures figures;
  figures.name = std::string(name);
  figures.kills = 3;
  figures.deaths = 0;
  figures.bestStreak = 2;
  figures.weapons = {{std::string(name), 2}};
  figures.victims = {{std::string(name), 1}, {"Bob", 2}};
  figures.lastDays = {1, 0, 5};
  playerPageFacts facts;
  facts.rated = (size & 1) != 0;
  const pageLink linkOf = [](std::string_view victim) {
    return std::string(victim);
  };
  std::string page;
  playerTemplate(text).render(figures, facts, linkOf, page);
  if (text.find('<') == std::string_view::npos && page != text) abort();

  std::string escaped;
  appendHtml(name, nameBytes::asTheyStand, escaped);
  for (std::string_view markers : {"<name>", "<loop weapons><item></loop>"}) {
    std::string alone;
    playerTemplate(markers).render(figures, facts, linkOf, alone);
    if (alone != escaped) abort();
  }
  return 0;
}
