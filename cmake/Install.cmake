# What `cmake --install` puts where, and the Debian packages made from it (cpack -G DEB).
# Each file belongs to one of two components, one package each: `cli` (patchwell-cli,
# which needs no desktop libraries) and `window` (patchwell).
# Tests, benchmarks and the sample console server are not installed.
include(GNUInstallDirs)

set(PATCHWELL_HOMEPAGE "https://patchwell.example.org" CACHE STRING
    "Home page named by the package and the AppStream metainfo")
set(PATCHWELL_RELEASE_DATE 2026-12-16)
set(PATCHWELL_APPSTREAM_ID org.example.patchwell)
# systemd looks for user units in PREFIX/lib/systemd/user whatever the libdir (on Debian
# CMAKE_INSTALL_LIBDIR is the multiarch lib/x86_64-linux-gnu, where systemd never looks).
set(PATCHWELL_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING
    "Where the systemd user units go, relative to the prefix")

# Debian's changelog; its top entry names this version and the package revision.
file(STRINGS doc/changelog changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern ${PROJECT_VERSION})
if(NOT changelog_top MATCHES "^patchwell \\(${version_pattern}-([A-Za-z0-9.+~]+)\\) ")
    message(FATAL_ERROR "doc/changelog: the top entry is not version ${PROJECT_VERSION}-REVISION "
                        "but: ${changelog_top}")
endif()
set(PATCHWELL_DEBIAN_REVISION ${CMAKE_MATCH_1})
set(changelog ${PROJECT_BINARY_DIR}/changelog.Debian)
add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/changelog ${changelog}
    COMMAND gzip -9nf ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog
    COMMENT "Debian changelog"
    VERBATIM)
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)

# The command line.
install(TARGETS patchwell-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(FILES res/bash-completion/patchwell-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
set(PATCHWELL_CLI ${CMAKE_INSTALL_FULL_BINDIR}/patchwell-cli)
configure_file(res/systemd/patchwell-sync.service.in
               ${PROJECT_BINARY_DIR}/patchwell-sync.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/patchwell-sync.service res/systemd/patchwell-sync.timer
        DESTINATION ${PATCHWELL_SYSTEMD_USER_UNIT_DIR} COMPONENT cli)

# The window.
install(TARGETS patchwell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
install(FILES res/patchwell.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT window)
# The icons are drawn by the program's own artwork code; res/make-artwork writes them.
install(DIRECTORY res/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        COMPONENT window)
configure_file(res/${PATCHWELL_APPSTREAM_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${PATCHWELL_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${PATCHWELL_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)

# Debian wants the licence and the changelog in each package's own doc folder.
set(doc_components cli window)
set(doc_packages patchwell-cli patchwell)
foreach(component package IN ZIP_LISTS doc_components doc_packages)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            RENAME copyright COMPONENT ${component})
    install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component})
    # Only the packages carry these (cpack installs component by component).
    install(FILES res/lintian/${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
add_subdirectory(doc/man)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli window)
set(CPACK_PACKAGE_NAME patchwell)
set(CPACK_PACKAGE_VENDOR "The Patchwell developers")
set(CPACK_PACKAGE_CONTACT "The Patchwell developers <patchwell@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PATCHWELL_HOMEPAGE})
# The package names the prefix that the configured files (the systemd unit) were made for.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PATCHWELL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE patchwell)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(about_patchwell
    "Patchwell fetches the patch catalogues of an endpoint-security product's
management console server, lists Windows security updates, third-party
application updates and OS-version updates, and downloads the packages chosen
into a package tree that is carried to machines without Internet access.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME patchwell-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "download update packages for offline machines (command line)
${about_patchwell}

This package holds patchwell-cli, which does the work without a window and
without a desktop, for scripts and headless hosts, and a systemd user timer
that runs its sync monthly.")
# The publisher check runs it; without it, a check that is asked for fails and says why.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS "ca-certificates, osslsigncode (>= 2.6)")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME patchwell)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "download update packages for offline machines (window)
${about_patchwell}

This package holds patchwell, the window, to browse, filter and search the
catalogues and pick the packages to download.")
# The same version of the core; and Qt loads its platform plugin at run time, so no
# library names it: without it the window cannot open.
set(CPACK_COMPONENT_WINDOW_DEPENDS cli)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS qt6-qpa-plugins)
include(CPack)
