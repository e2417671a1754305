// The day's post for a community's chat: a JSON body in the form that
// Discord and Slack webhooks accept, written with the pages.
#pragma once

#include <string>
#include <vector>

class playerList;

// How many players of the daily list the post names.
constexpr int kPostedPlayers = 5;

// One of the day's awards as the post names it, none of it escaped.
struct postedAward {
  std::string title;  // "Most kills with rocket"
  std::string winner;
  std::string score;  // "9 kills"
};

// What the post says besides its players.
struct postFacts {
  std::string server;   // the section's name
  std::string siteUrl;  // the ladder's address; empty: no link
  // The day's awards; none: the post names none.
  std::vector<postedAward> awards = {};
};

// The body of the post of "daily" (its standings computed): its first
// kPostedPlayers players shown, as "content" text (Discord's, its markdown
// escaped), "text" (Slack's, its control sequences escaped) and one embed
// with a field per player, all within the lengths Discord allows. No
// mention in a name reaches anybody ("allowed_mentions" is empty). The
// day's awards of "facts" follow the players in the texts, as many as
// Discord's length of a message holds.
std::string postBody(playerList& daily, const postFacts& facts);

// Stages and commits "body" at "path", as the pages are written: a reader
// sees the old body or the new one. Throws a fatalError with "Cannot open
// <path> error=<errno>" or "Error writing <path>".
void writePost(const std::string& path, const std::string& body);
// Whether writePost could write "path", found without creating anything.
void checkPostWritable(const std::string& path);
