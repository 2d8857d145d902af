# The Debian package: `cpack -G DEB` in the build folder writes kfz-nutzung_VERSION_ARCH.deb.
# dpkg-shlibdeps finds the libraries the program links, by the names of the release it is built on; what
# Qt loads at run time it cannot see: the SQL drivers for SQLite, PostgreSQL and MariaDB, and Qt's German
# texts ("Abbrechen" in the boxes).
set(CPACK_PACKAGE_NAME kfz-nutzung)
set(CPACK_PACKAGE_VENDOR "Kfz-Nutzung")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Verwaltung der Kfz-Nutzung: das Fahrtenbuch der Firmenfahrzeuge")
# One string: lines of at most 80 characters, as Debian shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Hält fest, wer welches Firmenfahrzeug von wann bis wann gefahren ist und wie\n"
    "viele Kilometer. Ein Fenster zum Blättern, Bearbeiten, Anlegen und Löschen;\n"
    "Befehle ohne Fenster für den Import alter Access-Dateien, CSV-Export,\n"
    "PDF-Berichte, Änderungshistorie und Sicherung. Das Fahrtenbuch liegt in einer\n"
    "SQLite-Datei oder auf einem PostgreSQL- oder MariaDB-Server.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KFZ_HOMEPAGE}")
set(CPACK_PACKAGE_CONTACT "${KFZ_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip-notes.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, libqt6sql6-mysql, qt6-translations-l10n")
# The report's and the window's fonts fall back to these where "MS Sans Serif" is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2 | fonts-dejavu-core")
set(CPACK_GENERATOR DEB)

# What Debian asks of every package's documentation folder: the copyright, and the changelog compressed
# without a name or time stamp, so that the same sources give the same package.
set(KFZ_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog KFZ_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KFZ_CHANGELOG_TOP MATCHES "^${CPACK_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog has no entry for version ${PROJECT_VERSION} at its top")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog COPYONLY)
set(KFZ_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${KFZ_CHANGELOG_GZ} COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
                   DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog COMMENT "Compressing the changelog")
add_custom_target(package-changelog ALL DEPENDS ${KFZ_CHANGELOG_GZ})
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${KFZ_CHANGELOG_GZ} DESTINATION ${KFZ_DOC_DIR})

include(CPack)
