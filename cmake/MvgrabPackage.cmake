# The Debian packages of MVGrab (scripts/package): what `cmake --install` puts in
# place, under /usr, in two packages: mvgrab (the window, component app) and
# mvgrab-cli (the terminal program, component cli), so a server without a desktop
# installs no Qt. Their dependencies are the runtime packages of the libraries each
# links (found by dpkg-shlibdeps), plus what the window starts or shows with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mvgrab)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app cli)
set(CPACK_DEBIAN_APP_PACKAGE_NAME mvgrab)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME mvgrab-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "MVGrab")
# The project's contact: a mailbox that takes no mail (see the contact action).
set(CPACK_PACKAGE_CONTACT "MVGrab developers <mvgrab@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Resolve and download music videos")
set(CPACK_PACKAGE_DESCRIPTION
    "MVGrab resolves the music videos behind an MV, playlist or artist page of one\n\
music-video site into direct file addresses and downloads them over several\n\
connections, with stop, resume and a list that survives restarts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's platform plugins come with libqt6gui6. Without a CJK font every label
# is empty boxes, without libqt6svg6 the window has no icon, and Qt's standard
# buttons speak Chinese with qt6-translations-l10n. Links are opened with xdg-open
# and the download folder is asked of xdg-user-dir.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-microhei, libqt6svg6, qt6-translations-l10n")
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "xdg-utils, xdg-user-dirs")
set(CPACK_DEBIAN_APP_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Both packages share the summary (CPACK_PACKAGE_DESCRIPTION_SUMMARY).
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "mvgrab-cli resolves MV, playlist and artist pages of one music-video site\n\
and downloads their files from a terminal, with MVGrab's multi-connection\n\
engine and resumable state, for scripts and machines without a desktop.\n\
It needs no Qt.")
include(CPack)
