// The closest template of a line that no template fits: a walk of one
// template over the line that follows the matcher's steps and keeps the
// furthest point it reached. The first text is looked for at the line's
// start and right after each first delimiter, where a first delimiter
// still stands at or after the place (the first such place wins); then,
// one character past the first text, the second text is looked for after
// each second delimiter. The answer counts the characters of wording found
// and says in words where the walk stopped:
//
//   matched "was ki" after the victim, expected "lled by" where the line
//   has "cked by"
#include <string>
#include <string_view>

#include "explain.h"
#include "textio.h"

namespace {

// The length of the longest common beginning of "wanted" and "text".
size_t commonStart(std::string_view wanted, std::string_view text) {
  size_t length = 0;
  while (length < wanted.size() && length < text.size() &&
         wanted[length] == text[length]) {
    ++length;
  }
  return length;
}

// "where the line has ..." for the "count" characters of "line" at "at",
// the place where a template expected its next words.
std::string whereLineHas(std::string_view line, size_t at, size_t count) {
  if (at >= line.size()) return "where the line ends";
  return "where the line has " + quotedText(line.substr(at, count));
}

const char* firstRole(const killTemplate& candidate) {
  return candidate.kind == templateKind::killerFirst ? "killer" : "victim";
}
const char* secondRole(const killTemplate& candidate) {
  return candidate.kind == templateKind::killerFirst ? "victim" : "killer";
}

// The place where the first text of "candidate" stands in "line", as the
// matcher finds it; npos when there is none, and then "progress" says how
// far the first text got.
size_t firstTextPlace(const killTemplate& candidate, std::string_view line,
                      templateProgress& progress) {
  const std::string_view firstText = candidate.firstText;
  const size_t lastDelimiter = line.rfind(candidate.firstDelimiter);
  size_t bestPlace = 0;
  // The first place where the first text stands in other capitals.
  size_t otherCase = std::string_view::npos;
  for (size_t at = 0; at <= line.size(); ++at) {
    if (at != 0 && line[at - 1] != candidate.firstDelimiter) continue;
    if (otherCase == std::string_view::npos && !firstText.empty() &&
        equalsFolded(line.substr(at, firstText.size()), firstText)) {
      otherCase = at;
    }
    const size_t found = commonStart(firstText, line.substr(at));
    if (found == firstText.size()) {
      progress.firstTextFound = true;
      progress.wordingFound = found;
      if (lastDelimiter != std::string_view::npos && at <= lastDelimiter) {
        return at;
      }
      // No first delimiter at the place or after it: no place at all.
      progress.stopped = "matched " + quotedText(firstText) + ", expected a " +
                         quotedText(std::string(1, candidate.firstDelimiter)) +
                         " after it, where the line has none";
      return std::string_view::npos;
    }
    if (found > progress.wordingFound) {
      progress.wordingFound = found;
      bestPlace = at;
    }
  }
  const size_t found = progress.wordingFound;
  if (otherCase != std::string_view::npos) {
    // Wording that differs in case alone is the likeliest slip of all.
    progress.wordingFound = firstText.size();
    progress.stopped =
        "the line has " + quotedText(line.substr(otherCase, firstText.size())) +
        " where it expects " + quotedText(firstText) + " after the " +
        firstRole(candidate) + ": capitals and small letters differ";
  } else if (found == 0) {
    progress.stopped = "its first words " + quotedText(firstText) +
                       " begin nowhere after a name";
  } else {
    const std::string_view rest = firstText.substr(found);
    progress.stopped = "matched " + quotedText(firstText.substr(0, found)) +
                       " after the " + firstRole(candidate) + ", expected " +
                       quotedText(rest) + " " +
                       whereLineHas(line, bestPlace + found, rest.size());
  }
  return std::string_view::npos;
}

// The rest of the walk, from the first text at "place": the second
// delimiter followed by the second text, looked for from one character
// past the first text on. Adds what it finds to "progress".
void secondTextProgress(const killTemplate& candidate, std::string_view line,
                        size_t place, templateProgress& progress) {
  const std::string_view firstText = candidate.firstText;
  const std::string_view secondText = candidate.secondText;
  const std::string delimiter(1, candidate.secondDelimiter);
  const std::string matchedFirst =
      firstText.empty() ? std::string("the ") + firstRole(candidate)
                        : quotedText(firstText);
  const std::string expected = quotedText(delimiter + std::string(secondText));
  // One character after the first text is skipped whatever it is.
  const size_t start = place + firstText.size() + 1;
  if (start >= line.size()) {
    progress.stopped = "matched " + matchedFirst + ", expected the " +
                       secondRole(candidate) + " and " + expected +
                       " after it, where the line ends";
    return;
  }
  size_t bestFound = 0;
  size_t bestDelimiter = std::string_view::npos;
  for (size_t at = start; at < line.size(); ++at) {
    if (line[at] != candidate.secondDelimiter) continue;
    const size_t found = commonStart(secondText, line.substr(at + 1));
    if (found == secondText.size()) {
      progress.wordingFound += 1 + found;
      return;
    }
    if (bestDelimiter == std::string_view::npos || found > bestFound) {
      bestFound = found;
      bestDelimiter = at;
    }
  }
  if (bestDelimiter == std::string_view::npos) {
    progress.stopped = "matched " + matchedFirst + ", expected the " +
                       secondRole(candidate) + " and " + expected +
                       " after it, but no " + quotedText(delimiter) +
                       " follows";
    return;
  }
  progress.wordingFound += 1 + bestFound;
  const std::string_view rest = secondText.substr(bestFound);
  progress.stopped =
      "matched " + matchedFirst + " and the " + secondRole(candidate) +
      " up to " +
      quotedText(delimiter + std::string(secondText.substr(0, bestFound))) +
      ", expected " + quotedText(rest) + " " +
      whereLineHas(line, bestDelimiter + 1 + bestFound, rest.size());
}

}  // namespace

templateProgress progressOf(const killTemplate& candidate,
                            std::string_view line) {
  line = line.substr(0, kLogLineLength);
  templateProgress progress;
  const size_t place = firstTextPlace(candidate, line, progress);
  // A template that ends with the second name fits once its first text
  // stands.
  if (place != std::string_view::npos && candidate.secondDelimiter != '\0') {
    secondTextProgress(candidate, line, place, progress);
  }
  return progress;
}
