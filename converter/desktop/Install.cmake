# The install of Quorvid as a desktop program: the program folder under
# <prefix>/lib/quorvid, launchers in <prefix>/bin, the .desktop file, the icon
# and the AppStream metainfo. The launchers and the .desktop file are written
# when installing, so that `cmake --install --prefix` chooses their paths.
set(QUORVID_INSTALL_DIR lib/quorvid)

install(TARGETS Quorvid Pelorin tolvix-cli Tolvix
  RUNTIME DESTINATION ${QUORVID_INSTALL_DIR}
  LIBRARY DESTINATION ${QUORVID_INSTALL_DIR})

# The marker that tells the programs their folder is the system's.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/installed DESTINATION ${QUORVID_INSTALL_DIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/com.quorvid.Quorvid.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/generated/com.quorvid.Quorvid.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/com.quorvid.Quorvid.metainfo.xml
  DESTINATION share/metainfo)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.quorvid.Quorvid.svg
  DESTINATION share/icons/hicolor/scalable/apps)

install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${root}/bin\" \"\${root}/share/applications\")
  # Relative links: the programs find their folder through /proc/self/exe,
  # which names the real file behind the link.
  file(CREATE_LINK ../${QUORVID_INSTALL_DIR}/Quorvid \"\${root}/bin/quorvid\" SYMBOLIC)
  file(CREATE_LINK ../${QUORVID_INSTALL_DIR}/tolvix-cli \"\${root}/bin/tolvix-cli\" SYMBOLIC)
  message(STATUS \"Installing: \${root}/bin/quorvid, \${root}/bin/tolvix-cli\")
  set(QUORVID_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/bin/quorvid\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/com.quorvid.Quorvid.desktop.in\"
                 \"\${root}/share/applications/com.quorvid.Quorvid.desktop\" @ONLY)
  message(STATUS \"Installing: \${root}/share/applications/com.quorvid.Quorvid.desktop\")
")
