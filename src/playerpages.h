// Player pages: one static page per ranked player of the master list, its
// file name, the index of names that the ladder's search reads, and the
// writing of only the pages whose content changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config.h"  // the names of the folder's own files
#include "playertemplate.h"

class playerList;

// The file name of the page of the player "name": a readable part of at most
// 20 characters made of its folded letters and digits, a dash, and 12
// hexadecimal digits of a fixed hash of the folded name ("ann-3f0c...html").
// Names that the lists take for one player (ASCII case folded) get one file;
// the name holds no "/", no leading dot and nothing to escape in a URL.
// "salt", when not 0, is mixed into the hash: the way out of a collision.
std::string playerPageName(std::string_view name, uint32_t salt = 0);

// The link from the page "pagePath" to "target" (a file or folder): its
// path from the page's folder when it lies in that folder or below it, else
// "target" as given, which a site then serves only where the two paths mean
// the same.
std::string linkFrom(const std::string& pagePath, const std::string& target);
// The link from a page in the folder "folder" to the page "pagePath": as
// many "../" as linkFrom(pagePath, folder) has folders, then the page's
// file name.
std::string linkBack(const std::string& folder, const std::string& pagePath);

// "folder" without the slashes at its end ("/" stays "/").
std::string withoutTrailingSlashes(std::string folder);

// The pages of one section's master list.
class playerPages {
 public:
  // "folder" is the pages' folder, "templatePath" their template; "facts"
  // what every page shares.
  playerPages(std::string folder, std::string templatePath,
              playerPageFacts facts);

  // Gives every player that "master" shows (its standings computed) a page
  // file, in list order: a name whose file is another's already (a hash
  // collision) takes the next salt, so the earlier player keeps the file.
  void assign(playerList& master);
  // The file name of the page of "name" (any case), or empty when the
  // player has none.
  std::string fileOf(std::string_view name) const;

  // What a write did.
  struct outcome {
    size_t written = 0;  // pages replaced or created
    size_t removed = 0;  // pages of players who left
  };
  // Writes the page of every player that assign gave one whose digest
  // differs from the one the folder's digests file holds, removes the pages
  // of players who have none now, and then replaces the digests file and
  // the index together. Every page goes in place of the old one at once, as
  // the data files do; a killed run leaves old or new pages, and the next
  // one writes again what the digests file does not list. "details", when
  // given, fills each player's fuller figures. The folder is created when
  // missing. Throws a fatalError with "Cannot open <path>" (the template),
  // "Cannot open <folder> error=<errno>" or "Error writing <path>".
  outcome write(playerList& master, const playerDetails& details);

  // Whether write could run, found without creating or changing anything:
  // throws what write would throw when not.
  static void checkFiles(const std::string& folder,
                         const std::string& templatePath);

 private:
  std::string folder;
  std::string templatePath;
  playerPageFacts facts;
  // Folded name -> file name, and the file names taken.
  std::unordered_map<std::string, std::string> files;
};
