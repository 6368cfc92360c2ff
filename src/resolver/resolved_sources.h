#pragma once
// Where each file address of the result lists came from: its MV page and quality.
// The result lists show only quality, title and address, so the resolver notes the
// rest here when it writes a row, and the download list takes it when the row is
// queued; a row whose source is kept can have its expired address resolved again.
//
// Any thread; the newest kBookSize addresses are kept.

#include <cstddef>
#include <optional>

#include "resolver/video_resolution.h"
#include "text/text.h"

namespace mvgrab::resolver {

inline constexpr std::size_t kBookSize = 100000;

void noteSource(const Text& fileAddress, const FileSource& source);
// The source noted for `fileAddress`; none when it was never noted (or dropped as old).
std::optional<FileSource> sourceOf(const Text& fileAddress);

}  // namespace mvgrab::resolver
