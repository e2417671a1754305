// The text of one file of a log set as its marks count it: decompressed
// when it is a gzip file, decoded when it is UTF-16.
#pragma once

#include <cstdint>
#include <string>

#include "logdecode.h"
#include "logsetstate.h"

// The encoding of the file open at "fd", named "path", from its first
// bytes, or the first it decompresses to when "gzip": utf8 when those say
// nothing else or cannot be read.
logEncoding encodingOf(int fd, const std::string& path, bool gzip);

// The first kHeadBytes of the text of the file open at "fd", named "path"
// (fewer when the text is shorter): what a gzip file ("gzip") decompresses
// to, read as UTF-8 or, for a UTF-16 "encoding", as the UTF-8 it decodes
// to. A gzip file cut short gives what its whole bytes hold; a corrupt one,
// and a UTF-16 file that cannot be opened again by "path", throw a
// fatalError with "Error reading <path>: <reason>".
std::string textHead(int fd, const std::string& path, bool gzip,
                     logEncoding encoding);

// The mark of what the UTF-16 file "path" (compressed when "gzip") decodes
// to as "encoding", up to "end" of the decoded bytes, or with "toLineEnd"
// up to the end of the last whole line there (but not before "start").
// False when the file ends first. The file is decoded from its top: the
// reads of the scan keep nothing of it.
bool decodedMark(const std::string& path, bool gzip, logEncoding encoding,
                 int64_t start, int64_t end, bool toLineEnd, fileMark& mark);
// Whether the UTF-16 file "path" (compressed when "gzip") decodes to text
// that holds "mark" (see fileMark).
bool decodedHoldsMark(const std::string& path, bool gzip, logEncoding encoding,
                      const fileMark& mark);
