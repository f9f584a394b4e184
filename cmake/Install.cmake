# What `cmake --install` puts where, and the Debian package made from it (cpack -G DEB).
# Tests, benchmarks and the sample console server are not installed.
include(GNUInstallDirs)

set(PATCHWELL_HOMEPAGE "https://patchwell.example.org" CACHE STRING
    "Home page named by the package and the AppStream metainfo")
set(PATCHWELL_RELEASE_DATE 2026-12-16)
set(PATCHWELL_APPSTREAM_ID org.example.patchwell)

install(TARGETS patchwell patchwell-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES res/patchwell.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icons are drawn by the program's own artwork code; res/make-artwork writes them.
install(DIRECTORY res/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
configure_file(res/${PATCHWELL_APPSTREAM_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${PATCHWELL_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${PATCHWELL_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES res/bash-completion/patchwell-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/patchwell RENAME copyright)
add_subdirectory(doc/man)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME patchwell)
set(CPACK_PACKAGE_VENDOR "The Patchwell developers")
set(CPACK_PACKAGE_CONTACT "The Patchwell developers <patchwell@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "download update packages for machines without Internet access")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Patchwell fetches the patch catalogues of an endpoint-security product's management
console server, lists Windows security updates, third-party application updates and
OS-version updates, and downloads the packages chosen into a package tree that is
carried to machines without Internet access. patchwell is the window, patchwell-cli
does the same work for scripts.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PATCHWELL_HOMEPAGE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugin at run time, so no library names it: without it the
# window cannot open.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
include(CPack)
