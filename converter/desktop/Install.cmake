# SPDX-License-Identifier: GPL-3.0-or-later
# The install of Quorvid as a desktop program, beside its program folder
# (cmake/Install.cmake): the .desktop file, the icon and the AppStream
# metainfo. The .desktop file is written when installing, so that
# `cmake --install --prefix` chooses the path of its launcher.
configure_file(${CMAKE_CURRENT_LIST_DIR}/com.quorvid.Quorvid.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/generated/com.quorvid.Quorvid.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/com.quorvid.Quorvid.metainfo.xml
  DESTINATION share/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.quorvid.Quorvid.svg
  DESTINATION share/icons/hicolor/scalable/apps)

install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/share/applications\")
  set(QUORVID_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/bin/quorvid\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/com.quorvid.Quorvid.desktop.in\"
                 \"\${root}/share/applications/com.quorvid.Quorvid.desktop\" @ONLY)
  message(STATUS \"Installing: \${root}/share/applications/com.quorvid.Quorvid.desktop\")
")
