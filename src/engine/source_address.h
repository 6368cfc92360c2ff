#pragma once
// What the engine needs to know about a task's address and target path.

#include <string>
#include <string_view>
#include <vector>

namespace mvgrab::engine {

// True for an http or https address with a host; every other scheme is refused.
bool isFetchableAddress(const std::string& address);

// The address up to and including its last "/" (the Referer sent when none is given).
std::string defaultReferer(const std::string& address);

// The header lines every request of a task sends: the user agent and the Referer
// (`referer`, or the address's own folder when it is empty).
std::vector<std::string> taskRequestHeaders(const std::string& address, const std::string& referer);

// A target path ending in "/" names a folder: the last "/"-separated part of the
// address path is appended as the file name ("download" when that part is empty,
// "." or "..").
std::string resolveTargetPath(const std::string& targetPath, const std::string& address);

// The text without CR and LF characters (texts are copied this way into a task).
std::string withoutLineBreaks(std::string_view text);

// The path with its file name replaced by `name`: everything up to and including
// the last "/" is kept.
std::string replaceFileName(const std::string& path, const std::string& name);

// The file name of a path: the text after its last "/".
std::string fileNameOf(const std::string& path);

// Where a task writes its file until the last byte is in: "<targetPath>.part".
std::string partPathOf(const std::string& targetPath);

// The path as a full path: a relative one is taken from the working folder (as
// the file system takes it); nothing else is changed.
std::string fullPathOf(const std::string& path);

// "dir/name (n).ext" for the n-th free-name candidate of "dir/name.ext".
std::string numberedCandidate(const std::string& path, int n);

}  // namespace mvgrab::engine
