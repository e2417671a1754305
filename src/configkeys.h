// The key table of the configuration file, shared by its reader and the
// check of the files its sections name.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "config.h"

// What the program does with the file a setting names.
enum class fileUse {
  none,     // not a path
  read,     // read only
  written,  // written by the program: no other setting may name it
};

// One row per key of the file: the key table, the validation order, the
// messages and the same-file check all come from here. A section is
// validated in row order, and its paths are compared in row order.
struct settingRow {
  std::string_view name;              // as written in the messages
  std::string_view keys[2];           // spellings in the file, small letters
  std::string configSettings::*text;  // a path, or nullptr
  int32_t configSettings::*number;    // a number, or nullptr
  bool required;
  fileUse use;
};

using S = configSettings;
// clang-format off
inline constexpr settingRow kSettingRows[] = {
  // name        spellings                  text          number      required use
  {"List",      {"list"},                  &S::List,      nullptr,    true,  fileUse::written},
  {"Daily",     {"daily"},                 &S::Daily,     nullptr,    true,  fileUse::written},
  // A section names either its one log or a log set (see validateSection).
  {"Log",       {"log"},                   &S::Log,       nullptr,    false, fileUse::read},
  {"Logs",      {"logs"},                  &S::Logs,      nullptr,    false, fileUse::none},
  {"Msg",       {"msg"},                   &S::Msg,       nullptr,    true,  fileUse::read},
  {"ListTmpl",  {"listtmpl"},              &S::ListTmpl,  nullptr,    true,  fileUse::read},
  {"DailyTmpl", {"dailytmpl"},             &S::DailyTmpl, nullptr,    true,  fileUse::read},
  {"HtmList",   {"htmllist", "htmlist"},   &S::HtmList,   nullptr,    true,  fileUse::written},
  {"HtmDaily",  {"htmldaily", "htmdaily"}, &S::HtmDaily,  nullptr,    true,  fileUse::written},
  {"Status",    {"status"},                &S::Status,    nullptr,    true,  fileUse::written},
  {"Rewrite",   {"rewrite"},               &S::Rewrite,   nullptr,    false, fileUse::read},
  {"Ignore",    {"ignore"},                &S::Ignore,    nullptr,    false, fileUse::read},
  {"Aliases",   {"aliases"},               &S::Aliases,   nullptr,    false, fileUse::read},
  // The message has always named this setting "Expired".
  {"Expired",   {"expire"},                nullptr,       &S::Expire, true,  fileUse::none},
  // Optional: without them every player is shown on the pages.
  {"MinKills",      {"minkills"},          nullptr, &S::MinKills,      false, fileUse::none},
  {"DailyMinKills", {"dailyminkills"},     nullptr, &S::DailyMinKills, false, fileUse::none},
  // Optional: JSON documents written after the pages, and how the pages
  // show names that are not UTF-8.
  {"JsonList",      {"jsonlist"},          &S::JsonList,     nullptr, false, fileUse::written},
  {"JsonDaily",     {"jsondaily"},         &S::JsonDaily,    nullptr, false, fileUse::written},
  {"NameEncoding",  {"nameencoding"},      &S::NameEncoding, nullptr, false, fileUse::none},
  {"LogEncoding",   {"logencoding"},       &S::LogEncoding,  nullptr, false, fileUse::none},
  // Optional: the skill ratings, and whether they order the lists.
  {"Rating",        {"rating"},            &S::Rating,       nullptr, false, fileUse::written},
  {"RankBy",        {"rankby"},            &S::RankBy,       nullptr, false, fileUse::none},
  // Optional: a page per player, and the day's post for the community's chat.
  {"PlayerPages",   {"playerpages"},       &S::PlayerPages,  nullptr, false, fileUse::none},
  {"PlayerTmpl",    {"playertmpl"},        &S::PlayerTmpl,   nullptr, false, fileUse::read},
  {"Webhook",       {"webhook"},           &S::Webhook,      nullptr, false, fileUse::written},
  {"SiteUrl",       {"siteurl"},           &S::SiteUrl,      nullptr, false, fileUse::none},
  {"PageSize",      {"pagesize"},          nullptr, &S::PageSize,      false, fileUse::none},
  // Optional: the database of the sums by weapon, victim, day and hour.
  {"Database",      {"database"},          &S::Database,     nullptr, false, fileUse::written},
  // Optional: the awards page from the database, and its template.
  {"Awards",        {"awards"},            &S::Awards,       nullptr, false, fileUse::written},
  {"AwardsTmpl",    {"awardstmpl"},        &S::AwardsTmpl,   nullptr, false, fileUse::read},
  {"AwardMinKills", {"awardminkills"},     nullptr, &S::AwardMinKills, false, fileUse::none},
  // Accepted and dropped: the sleep comes from the command line.
  {"Sleep",     {"sleep"},                 nullptr,       nullptr,    false, fileUse::none},
};
// clang-format on
inline constexpr size_t kRowCount = std::size(kSettingRows);

// Several servers may feed one ladder: these files may be named by several
// sections in the same role. A status file belongs to its log alone.
inline constexpr std::string_view kSharedRoles[] = {
    "List", "Daily", "HtmList", "HtmDaily", "JsonList", "JsonDaily", "Rating"};
