// Who controls the configuration, and a run as root that runs as that user:
// root obeys no configuration that another user could have put in its way
// with more than that user's own rights.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Who could have put the file that a path leads to where it is, or changed
// what it holds: found by walking the path from "/".
struct pathControl {
  // A user other than root who could, and the first folder or file on the
  // way that is that user's.
  struct owner {
    uid_t uid;
    std::string path;
  };
  // Every such user, in the order met on the way.
  std::vector<owner> owners;
  // The first folder on the way that a group, or every user, may write and
  // whose names they may therefore replace (a sticky folder's only when the
  // next name is missing, to be created), or the file itself when they may
  // write it; empty when there is none.
  std::string openToOthers;
  // A link on the way that this run may not follow (mayFollowLink); empty
  // when there is none.
  std::string refusedLink;
};

// Walks "path" (relative ones from the current folder) name by name, as a
// read file's path is walked, and tells who controls it. Every folder on
// the way counts, from "/" down, those before a link and those it leads
// through: its owner may always rename what is in it (and make it writable
// first, if need be); the file's owner may rewrite it. A walk that stops
// early (a missing folder, a refused link) tells what it met until then.
// A relative "path" when the current folder has no path (it was removed)
// throws a fatalError (untrustedConfig).
pathControl whoControls(const std::string& path);

// At the start of every task that reads the configuration "configPath":
// when the process runs as root, runs it as the one user who controls that
// file (whoControls), for the rest of the program: that user's groups, then
// primary group, then user id, and no way back to root. Only root: stays
// root. Throws a fatalError (refusedLink) for a link that another user made
// on the way, and a fatalError (untrustedConfig) when several users, a
// group or everyone control it, when its one user has no entry in the user
// database, or when becoming that user fails.
void runAsConfigOwner(const std::string& configPath);
