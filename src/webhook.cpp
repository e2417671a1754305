// The chat post. Its body, for the day's top two on a site at an address:
//
//   {"content":"**Arena**: today's top 5\n1. Ann: 7 kills, 2 deaths ...",
//    "text":"...","allowed_mentions":{"parse":[]},
//    "embeds":[{"title":"Arena: today's top 5","url":"https://...",
//      "fields":[{"name":"1. Ann","value":"7 kills, 2 deaths, 55.56%"},
//                {"name":"2. Bob","value":"..."}]}]}
//
// Discord reads "content" and "embeds" and ignores "text"; Slack reads
// "text" and ignores the rest. A name is a player's own choice: in
// "content" and the embed every character of Discord's markdown is escaped,
// in "text" Slack's "&", "<" and ">", so that no name formats the post,
// links somewhere or mentions anybody.
#include "webhook.h"

#include <cerrno>
#include <cstdio>

#include "commit.h"
#include "errorlog.h"
#include "players.h"
#include "stagedfile.h"
#include "webtext.h"

namespace {

// Discord's limit on an embed's title; the section's name is cut to fit.
constexpr size_t kTitleLimit = 256;
constexpr size_t kServerLength = 200;
// Discord's limit on a message's content, and the room kept in it for the
// link: the awards stop short of both.
constexpr size_t kContentLimit = 2000;
constexpr size_t kLinkRoom = 520;

// "text" cut to at most "limit" bytes, never inside a UTF-8 sequence.
std::string cutText(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  text.resize(end);
  return text;
}

// "name" decoded to UTF-8, with Discord's markdown and mention signs
// escaped.
std::string forDiscord(std::string_view name) {
  std::string decoded;
  appendAsUtf8(name, decoded);
  std::string out;
  for (char c : decoded) {
    if (std::string_view("\\*_~`|>#-[]()@:<").find(c) !=
        std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

std::string forSlack(std::string_view name) {
  std::string decoded;
  appendAsUtf8(name, decoded);
  std::string out;
  for (char c : decoded) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string scoreText(const playerList& daily) {
  char percent[400];  // "%.2f" of the largest double takes 312 characters
  std::snprintf(percent, sizeof percent, "%.2f", daily.currentPercent());
  return std::to_string(daily.currentKills()) + " kills, " +
         std::to_string(daily.currentDeaths()) + " deaths, " + percent + "%";
}

// Appends the awards of "facts" to both texts, while "content" stays within
// Discord's limit.
void appendAwards(const postFacts& facts, std::string& content,
                  std::string& text) {
  if (facts.awards.empty()) return;
  content += "\nAwards of the day:";
  text += "\nAwards of the day:";
  const size_t limit = kContentLimit - std::min(kContentLimit, kLinkRoom);
  for (const postedAward& each : facts.awards) {
    const std::string line = "\n" + forDiscord(each.title) + ": " +
                             forDiscord(each.winner) + ", " + each.score;
    if (content.size() + line.size() > limit) break;
    content += line;
    text += "\n" + forSlack(each.title) + ": " + forSlack(each.winner) + ", " +
            each.score;
  }
}

}  // namespace

std::string postBody(playerList& daily, const postFacts& facts) {
  const std::string server =
      cutText(facts.server.empty() ? std::string("Game server") : facts.server,
              kServerLength);
  const std::string heading = ": today's top " + std::to_string(kPostedPlayers);
  std::string content = "**" + forDiscord(server) + "**" + heading;
  std::string text = "*";
  text.append(forSlack(server)).append("*").append(heading);
  std::string fields;
  int shown = 0;
  daily.rewind();
  for (bool more = daily.onPlayer(); more && shown < kPostedPlayers;
       more = daily.advance()) {
    const std::string place = std::to_string(daily.currentRank()) + ". ";
    const std::string score = scoreText(daily);
    const std::string discordName = forDiscord(daily.currentName());
    for (std::string* line : {&content, &text}) {
      line->append("\n").append(place);
      line->append(line == &content ? discordName
                                    : forSlack(daily.currentName()));
      line->append(": ").append(score);
    }
    if (shown++ > 0) fields += ',';
    fields += "{\"name\":";
    appendJsonString(place + discordName, fields);
    fields += ",\"value\":";
    appendJsonString(score, fields);
    fields += '}';
  }
  if (shown == 0) {
    content += "\nNobody has scored yet today.";
    text += "\nNobody has scored yet today.";
  }
  appendAwards(facts, content, text);
  if (!facts.siteUrl.empty()) {
    content += "\n<" + facts.siteUrl + ">";
    text += "\n<" + forSlack(facts.siteUrl) + "|The ladder>";
  }
  std::string body = "{\"content\":";
  appendJsonString(content, body);
  body += ",\"text\":";
  appendJsonString(text, body);
  body += ",\"allowed_mentions\":{\"parse\":[]},\"embeds\":[{\"title\":";
  appendJsonString(cutText(forDiscord(server) + heading, kTitleLimit), body);
  if (!facts.siteUrl.empty()) {
    body += ",\"url\":";
    appendJsonString(facts.siteUrl, body);
  }
  body += ",\"fields\":[" + fields + "]}]}\n";
  return body;
}

void writePost(const std::string& path, const std::string& body) {
  stagedFile post;
  if (!post.stage(path, body)) {
    const int error = errno;
    throw fatalError{errorKind::cannotWrite, path,
                     "Cannot open " + path + " error=" + std::to_string(error)};
  }
  commitFiles({&post});
}

void checkPostWritable(const std::string& path) {
  if (!couldStage(path)) {
    const int error = errno;
    throw fatalError{errorKind::cannotWrite, path,
                     "Cannot open " + path + " error=" + std::to_string(error)};
  }
}
