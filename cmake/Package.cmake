# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, quorvid_<version>_amd64.deb, made by CPack from what
# `cmake --install` puts down (scripts/package). Installed, the program folder
# /usr/lib/quorvid is not writable by its users: settings and the log go to
# the XDG folders and the window makes no update check of its own.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/quorvid)
set(QUORVID_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${QUORVID_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${QUORVID_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${QUORVID_CHANGELOG})
install(FILES ${QUORVID_CHANGELOG} DESTINATION share/doc/quorvid)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvid)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvid developers <dev@quorvid.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVID_WEB_SITE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video converter for mobile phones")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvid converts video files into files that mobile phones play: general\n3GP (H.263 and AMR-NB), general MP4 (MPEG-4 Part 2 and AAC) and HD MP4\n(H.264 and AAC). It has a window with a task list, quorvid, and a batch\nconverter for the terminal, tolvix-cli, that share one conversion engine.")
# dpkg-shlibdeps finds the libraries; it cannot see that 3GP needs the
# AMR-NB encoder, which only the libavcodec of libavcodec-extra has.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Burned-in subtitles and the window's texts are Chinese: without a CJK font
# every character would be a box. WenQuanYi Micro Hei is 1.6 MB to fetch and
# 5 MB installed, and covers GBK and Big5 hanzi, kana and Hangul; Noto Sans
# CJK (57 MB, 91 MB installed) draws each region's own forms and does too,
# for systems that have it already.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libavcodec-extra, fonts-wqy-microhei | fonts-noto-cjk")
# Qt's own texts (file dialogs, standard buttons) in Chinese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
