// Fuzzes the awards page template with the input as a template and a name:
// any template renders without fault, a template without "<" renders as it
// stands, and a name reaches the page escaped as appendHtml escapes it, as
// an award's winner, a weapon and a player of the day.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "awardspage.h"
#include "webtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the name, the rest the template.
  const size_t newline = input.find('\n');
  const std::string name(input.substr(0, std::min<size_t>(newline, 43)));
  const std::string_view text =
      newline == std::string_view::npos ? "" : input.substr(newline + 1);

  awardsReport report;
  report.day = "2027-01-05";
  report.weekStart = "2027-01-04";
  report.daily = {{awardKind::kills, "", name, 3, 3}};
  report.weekly = {{awardKind::weapon, name, name, 2, 2},
                   {awardKind::player, "", "Bob", 12.5, 4}};
  report.weapons = {{name, 2, 0}, {"rail", 1, 0}};
  report.active = {{name, 3, 1}};
  report.lastDays = {{"2027-01-04", 1, 0}, {"2027-01-05", 3, 0}};
  report.hours[5] = 2;
  const awardsFacts facts{name, 0, (size & 1) != 0, nameBytes::asTheyStand};
  std::string page;
  awardsTemplate(text).render(report, facts, page);
  if (text.find('<') == std::string_view::npos && page != text) abort();

  std::string escaped;
  appendHtml(name, nameBytes::asTheyStand, escaped);
  for (std::string_view markers : {"<loop dayawards><winner></loop>",
                                   "<loop active><item></loop>", "<server>"}) {
    std::string alone;
    awardsTemplate(markers).render(report, facts, alone);
    if (alone != escaped) abort();
  }
  return 0;
}
