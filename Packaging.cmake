# The Debian package: `cpack -G DEB` in the build folder writes kfz-nutzung_VERSION_ARCH.deb.
# dpkg-shlibdeps finds the libraries the program links; what Qt loads at run time it cannot see: the
# SQL drivers for SQLite, PostgreSQL and MariaDB, and Qt's German texts ("Abbrechen" in the boxes).
set(CPACK_PACKAGE_NAME kfz-nutzung)
set(CPACK_PACKAGE_VENDOR "Kfz-Nutzung")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Verwaltung der Kfz-Nutzung: das Fahrtenbuch der Firmenfahrzeuge")
set(CPACK_PACKAGE_DESCRIPTION
    "Hält fest, wer welches Firmenfahrzeug von wann bis wann gefahren ist und wie viele Kilometer.\n"
    "Ein Fenster zum Blättern, Bearbeiten, Anlegen und Löschen; Befehle ohne Fenster für den Import\n"
    "alter Access-Dateien, CSV-Export, PDF-Berichte, Änderungshistorie und Sicherung.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KFZ_HOMEPAGE}")
set(CPACK_PACKAGE_CONTACT "${KFZ_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, libqt6sql6-mysql, qt6-translations-l10n")
# The report's and the window's fonts fall back to these where "MS Sans Serif" is missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2 | fonts-dejavu-core")
set(CPACK_GENERATOR DEB)
include(CPack)
