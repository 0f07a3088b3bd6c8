# SPDX-License-Identifier: GPL-3.0-or-later
# `cmake --install`: every program and the engine go into one program folder,
# <prefix>/lib/quorvid, where they find each other as they do in build/app.
# Each program's folder names its own rules with quorvid_install_program(),
# beside its target, so that a build without the windows installs tolvix-cli
# and the engine all the same. The window's desktop files are installed with
# the window (converter/desktop/Install.cmake).
set(QUORVID_INSTALL_DIR lib/quorvid)

# The marker that tells the programs their folder is the system's.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/installed DESTINATION ${QUORVID_INSTALL_DIR})

# The table of platform limits sits beside the programs, in the build's
# program folder as in the installed one.
configure_file(${CMAKE_SOURCE_DIR}/common/size-limits.txt ${QUORVID_APP_DIR}/size-limits.txt
               COPYONLY)
install(FILES ${CMAKE_SOURCE_DIR}/common/size-limits.txt DESTINATION ${QUORVID_INSTALL_DIR})

# quorvid_install_program(TARGET [LAUNCHER NAME]): TARGET into the program
# folder; LAUNCHER adds <prefix>/bin/NAME, a relative link to it (the programs
# find their folder through /proc/self/exe, which names the real file behind
# the link).
function(quorvid_install_program target)
  cmake_parse_arguments(arg "" "LAUNCHER" "" ${ARGN})
  install(TARGETS ${target}
    RUNTIME DESTINATION ${QUORVID_INSTALL_DIR}
    LIBRARY DESTINATION ${QUORVID_INSTALL_DIR})
  if(arg_LAUNCHER)
    install(CODE "
      set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
      file(MAKE_DIRECTORY \"\${root}/bin\")
      file(CREATE_LINK ../${QUORVID_INSTALL_DIR}/$<TARGET_FILE_NAME:${target}>
           \"\${root}/bin/${arg_LAUNCHER}\" SYMBOLIC)
      message(STATUS \"Installing: \${root}/bin/${arg_LAUNCHER}\")
    ")
  endif()
endfunction()
