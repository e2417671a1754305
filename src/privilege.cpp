// Who controls the configuration's path, and the change from root to that
// user before the configuration is read.
//
// A run as root obeys its configuration: the files it names are read and
// written with root's rights. Whoever could have put the configuration
// there could therefore have root write a page into /etc/cron.d or copy a
// file only root may read into a page. So root runs a configuration as it
// is only when nobody else could have placed it; when one other user could,
// the run becomes that user, and the kernel then holds it to what that user
// may do; when several could, it does not run at all.
#include "privilege.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "errorlog.h"
#include "safepath.h"

namespace {

// Counts "entry", a folder or the file on the way, into "control": its
// owner controls what it holds; a group or every user controls it too when
// its mode lets them write it, except that in a sticky folder they may only
// add names (the next one counts only when it is missing: "nextMissing").
void count(const walkedEntry& entry, bool isFile, bool nextMissing,
           pathControl& control) {
  const struct stat& info = entry.info;
  const bool known = std::any_of(control.owners.begin(), control.owners.end(),
                                 [&](const pathControl::owner& owner) {
                                   return owner.uid == info.st_uid;
                                 });
  if (info.st_uid != 0 && !known) {
    control.owners.push_back({info.st_uid, entry.path});
  }
  const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = !isFile && (info.st_mode & S_ISVTX) != 0;
  if (othersWrite && (!sticky || nextMissing) && control.openToOthers.empty()) {
    control.openToOthers = entry.path;
  }
}

// "uid"'s entry in the user database into "entry" and "buffer"; false when
// it has none.
bool findUser(uid_t uid, passwd& entry, std::vector<char>& buffer) {
  passwd* found = nullptr;
  int error;
  buffer.resize(16 * 1024);
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(),
                               &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  return error == 0 && found != nullptr;
}

// "bob", or "uid 4242" for a user id that no user has.
std::string userName(uid_t uid) {
  passwd entry;
  std::vector<char> buffer;
  if (findUser(uid, entry, buffer)) return entry.pw_name;
  return "uid " + std::to_string(uid);
}

// The refusal to run "configPath" as root, with "advice" on what to change.
fatalError untrusted(const std::string& configPath, const std::string& advice) {
  return {errorKind::untrustedConfig, configPath,
          configPath +
              ": root runs only a configuration that root, or one other "
              "user, controls; " +
              advice};
}

// Runs the rest of the program as "owner", the one user who controls
// "configPath": supplementary groups first, then the group, then the user,
// while root may still change them; then checks that none of root's ids is
// left and that root cannot be had back.
void becomeUser(const pathControl::owner& owner,
                const std::string& configPath) {
  passwd entry;
  std::vector<char> buffer;
  if (!findUser(owner.uid, entry, buffer)) {
    throw untrusted(configPath, owner.path + " belongs to uid " +
                                    std::to_string(owner.uid) +
                                    ", which no user has: give it to a user, "
                                    "or to root");
  }
  const std::string name = entry.pw_name;
  const gid_t group = entry.pw_gid;
  const auto cannot = [&](const std::string& reason) {
    return fatalError{errorKind::untrustedConfig, configPath,
                      "Cannot run as " + name + ", who controls " + configPath +
                          ": " + reason};
  };
  if (::initgroups(name.c_str(), group) != 0 || ::setgid(group) != 0 ||
      ::setuid(owner.uid) != 0) {
    throw cannot(std::strerror(errno));
  }
  uid_t users[3];
  gid_t groups[3];
  if (::getresuid(&users[0], &users[1], &users[2]) != 0 ||
      ::getresgid(&groups[0], &groups[1], &groups[2]) != 0 ||
      std::count(users, users + 3, owner.uid) != 3 ||
      std::count(groups, groups + 3, group) != 3) {
    throw cannot("an id of root is left");
  }
  if (::setuid(0) == 0) throw cannot("root could be had back");
}

}  // namespace

pathControl whoControls(const std::string& path) {
  pathControl control;
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    // The folders above the current one count too: it is walked from "/".
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr) {
      throw untrusted(path, "the current folder has no path to check (" +
                                std::string(std::strerror(errno)) +
                                "): give an absolute path");
    }
    absolute = inFolder(folder, path);
  }
  pathInFolder where;
  std::vector<walkedEntry> trail;
  const walkResult walked = where.walkRecorded(absolute, trail);
  if (walked == walkResult::refusedLink)
    control.refusedLink = where.refusedLink();
  // The trail ends with the file when it exists; else with the folder
  // where the walk stopped, whose next name anyone who may write it can
  // create.
  const bool fileFound = walked == walkResult::found && !trail.empty() &&
                         trail.back().path == where.fullPath();
  for (size_t i = 0; i < trail.size(); ++i) {
    const bool last = i + 1 == trail.size();
    count(trail[i], fileFound && last, !fileFound && last, control);
  }
  return control;
}

void runAsConfigOwner(const std::string& configPath) {
  if (::geteuid() != 0) return;
  const pathControl control = whoControls(configPath);
  if (!control.refusedLink.empty()) {
    throw fatalError{errorKind::refusedLink, control.refusedLink,
                     refusedLinkMessage(control.refusedLink)};
  }
  if (!control.openToOthers.empty()) {
    throw untrusted(configPath, "make " + control.openToOthers +
                                    " writable by its owner alone");
  }
  if (control.owners.size() > 1) {
    const pathControl::owner& first = control.owners[0];
    const pathControl::owner& second = control.owners[1];
    throw untrusted(configPath, userName(first.uid) + " owns " + first.path +
                                    " and " + userName(second.uid) + " owns " +
                                    second.path +
                                    ": give both to one user, or to root");
  }
  if (!control.owners.empty()) becomeUser(control.owners.front(), configPath);
}
