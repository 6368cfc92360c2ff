# What Debian asks of every binary package beside its program: the copyright file,
# the changelog and the manual page, installed under /usr/share/doc/<package> and
# /usr/share/man, compressed as Debian's tools compress them (gzip -9n: the most
# compression, no name or time stamp, so the same sources give the same bytes).

find_program(MVGRAB_GZIP gzip REQUIRED)
set(MVGRAB_DEBIAN_DOCS ${PROJECT_BINARY_DIR}/debian-docs)

# mvgrab_gzip(<source> <output>) — compresses <source> into <output> now, and again
# at the next configuration whenever <source> changes.
function(mvgrab_gzip source output)
  get_filename_component(folder ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${MVGRAB_GZIP} -9nc ${source} OUTPUT_FILE ${output}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${result}")
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# mvgrab_debian_docs(<package> <component>) — the copyright file and changelog of
# <package>, installed with <component>. A version without a Debian revision makes
# a native package, whose changelog Debian names changelog.gz.
function(mvgrab_debian_docs package component)
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${doc} COMPONENT ${component})
  mvgrab_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${MVGRAB_DEBIAN_DOCS}/changelog.gz)
  install(FILES ${MVGRAB_DEBIAN_DOCS}/changelog.gz DESTINATION ${doc} COMPONENT ${component})
endfunction()

# mvgrab_manual_page(<page.N> <component>) — a roff manual page of section N.
function(mvgrab_manual_page page component)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[0-9]$" section ${name})
  mvgrab_gzip(${page} ${MVGRAB_DEBIAN_DOCS}/man${section}/${name}.gz)
  install(FILES ${MVGRAB_DEBIAN_DOCS}/man${section}/${name}.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
