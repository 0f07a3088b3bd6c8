# SPDX-License-Identifier: GPL-3.0-or-later
# The manual pages, made by help2man from the programs' own --help and
# --version (with packaging/*.h2m for what the help does not say), and the
# bash completion of tolvix-cli, written from its --help. Both are made when
# the programs are built, so they never drift from what the programs say.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man is missing: scripts/install-deps installs it")
endif()
set(QUORVID_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(QUORVID_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# quorvid_man_page(PAGE TARGET): PAGE.1 and its gzip'ed copy for installing.
function(quorvid_man_page page target)
  set(out ${QUORVID_MAN_DIR}/${page}.1)
  add_custom_command(OUTPUT ${out} ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVID_MAN_DIR}
    COMMAND ${HELP2MAN} --no-info --section=1 --include=${QUORVID_PACKAGING_DIR}/${page}.h2m
            --output=${out} "${QUORVID_PACKAGING_DIR}/help-for-man.sh $<TARGET_FILE:${target}>"
    COMMAND gzip -9nf -k ${out}
    DEPENDS ${target} Tolvix ${QUORVID_PACKAGING_DIR}/${page}.h2m ${QUORVID_PACKAGING_DIR}/help-for-man.sh
    COMMENT "Writing the manual page ${page}(1)"
    VERBATIM)
  add_custom_target(man-${page} ALL DEPENDS ${out} ${out}.gz)
  install(FILES ${out}.gz DESTINATION share/man/man1)
endfunction()

quorvid_man_page(tolvix-cli tolvix-cli)
if(TARGET Quorvid)
  quorvid_man_page(quorvid Quorvid)
endif()

set(QUORVID_COMPLETION ${CMAKE_BINARY_DIR}/completion/tolvix-cli)
add_custom_command(OUTPUT ${QUORVID_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tolvix-cli>
          -DTEMPLATE=${QUORVID_PACKAGING_DIR}/tolvix-cli.bash.in -DOUT=${QUORVID_COMPLETION}
          -P ${CMAKE_SOURCE_DIR}/cmake/Completion.cmake
  DEPENDS tolvix-cli Tolvix ${QUORVID_PACKAGING_DIR}/tolvix-cli.bash.in ${CMAKE_SOURCE_DIR}/cmake/Completion.cmake
  COMMENT "Writing the bash completion of tolvix-cli"
  VERBATIM)
add_custom_target(completion ALL DEPENDS ${QUORVID_COMPLETION})
install(FILES ${QUORVID_COMPLETION} DESTINATION share/bash-completion/completions)
