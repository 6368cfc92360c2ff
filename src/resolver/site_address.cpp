#include "resolver/site_address.h"

namespace mvgrab::resolver {
namespace {

constexpr std::string_view kPartEnds = "?#/";

// The address without its query and fragment.
std::string_view withoutQuery(std::string_view address) {
  return address.substr(0, address.find_first_of("?#"));
}

// The length of the part that ends at `from`'s first "?", "#" or "/".
std::size_t partLength(std::string_view from) {
  const std::size_t end = from.find_first_of(kPartEnds);
  return end == std::string_view::npos ? from.size() : end;
}

// The position just after the last `marker` in `address`, npos when there is none.
std::size_t after(std::string_view address, std::string_view marker) {
  const std::size_t at = address.rfind(marker);
  return at == std::string_view::npos ? at : at + marker.size();
}

}  // namespace

Text videoIdOf(std::string_view address) {
  std::string_view plain = withoutQuery(address);
  std::size_t start = after(plain, "video/");
  if (start == std::string_view::npos) {
    // Trailing "/"s end no id: the id is the last part that has one.
    while (!plain.empty() && plain.back() == '/') plain.remove_suffix(1);
    start = after(plain, "/");
    if (start == std::string_view::npos) start = 0;
  }
  const std::string_view rest = plain.substr(start);
  return Text(rest.substr(0, partLength(rest)));
}

Text playlistPageOf(std::string_view address) {
  const std::string_view plain = withoutQuery(address);
  const std::size_t start = after(plain, "playlist/");
  if (start == std::string_view::npos) return Text(plain);
  return Text(plain.substr(0, start + partLength(plain.substr(start))));
}

FanClubPages fanClubPagesOf(std::string_view address) {
  const std::string_view plain = withoutQuery(address);
  FanClubPages pages{Text(plain), {}, {}};
  const std::size_t start = after(plain, "fanclub/mv-all/");
  const bool artistAlone = start != std::string_view::npos && start < plain.size() &&
                           plain.find('/', start) == std::string_view::npos;
  if (artistAlone) {
    // The artist's name alone names the artist's folder.
    pages.listingPrefix = Text(plain) + "/";
    pages.page = pages.listingPrefix;
  } else {
    const std::size_t slash = plain.rfind('/');
    pages.listingPrefix = Text(slash == std::string_view::npos ? "" : plain.substr(0, slash + 1));
  }
  pages.folderPage = pages.listingPrefix + "index";
  return pages;
}

}  // namespace mvgrab::resolver
