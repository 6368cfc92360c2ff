#pragma once
// The program's desktop identity: the reverse-DNS id names its .desktop entry, icon
// and metainfo (CMake passes the same MVGRAB_APP_ID it installs them under), and its
// version.

namespace mvgrab::app {

inline constexpr char kApplicationId[] = MVGRAB_APP_ID;
inline constexpr char kVersion[] = MVGRAB_VERSION;

}  // namespace mvgrab::app
