# The Debian package, made by CPack from what `cmake --install` puts under
# /usr (./scripts/package builds it). Its version is the project's, its
# maintainer the one of the newest changelog entry (Release.cmake); its
# dependencies come from the libraries the program links (dpkg-shlibdeps)
# and the three it opens on first use.
# No maintainer scripts: the icon and menu caches are refreshed by the
# triggers of the packages that own them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME search-collector)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the search-collector developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collects web-search results for a list of keywords")
# The extended description, after the summary: lines of at most 80
# characters, "." for an empty one (CPack indents them).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Search Collector (采星) starts a local Chromium, drives it through the
DevTools protocol, searches the web for each keyword of a list and gathers
every result (title, link, keyword) into its own window, ready to export as
a CSV table. Every run is stored as it goes and can be continued after an
interruption.
.
Without a window, the command line (search-collector collect, runs, export)
does the same job on a server, under cron or in a script.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${COLLECTOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl, libpq and libcrypto are opened when first used, not linked, so
# that the dependency list made from the linked libraries lacks them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.63.0), libpq5 (>= 9.1), libssl3 (>= 3.0.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium | google-chrome-stable, fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
