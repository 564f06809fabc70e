# What is installed, and the package each system's users get: every program
# of BANKPACK_PROGRAMS with the licence; on Windows a ZIP of one folder with
# the README for Windows users and the third-party notices, on Linux a .deb
# with the manual pages (packaging/man/NAME.1), the bash completion
# (packaging/bash-completion/NAME) and the Debian changelog.
# Included once all programs are defined.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack an FSB and FEV bank pair into two zlib packages")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# Debug sections and symbols stay in the build folder, out of the packages.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Everything at the top of the install folder, which the ZIP holds as its
  # one folder: the programs beside the files that explain them.
  install(TARGETS ${BANKPACK_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
                ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
          DESTINATION .)
  # Windows opens a .txt file with a double click, a bare LICENSE only
  # through "Open with".
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-package.cmake)
else()
  install(TARGETS ${BANKPACK_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages and the changelog are installed compressed, as Debian keeps
  # them: at the highest level, and with no name or time in the gzip header,
  # so that the same sources give the same bytes.
  find_program(BANKPACK_GZIP gzip REQUIRED)
  set(compressed_docs)
  function(bankpack_compress source compressed)
    get_filename_component(plain ${compressed} NAME_WLE)
    get_filename_component(folder ${compressed} DIRECTORY)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${plain}
      COMMAND ${BANKPACK_GZIP} -9nf ${folder}/${plain}
      DEPENDS ${source}
      COMMENT "Compressing ${plain}"
      VERBATIM)
  endfunction()
  foreach(program IN LISTS BANKPACK_PROGRAMS)
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    bankpack_compress(${PROJECT_SOURCE_DIR}/packaging/man/${program}.1 ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    list(APPEND compressed_docs ${page})
  endforeach()
  set(changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  bankpack_compress(${PROJECT_SOURCE_DIR}/packaging/linux/changelog ${changelog})
  list(APPEND compressed_docs ${changelog})
  add_custom_target(bankpack_docs ALL DEPENDS ${compressed_docs})

  install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Completion for each program, where bash-completion loads it on demand.
  foreach(program IN LISTS BANKPACK_PROGRAMS)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/${program}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME copyright)
  include(${CMAKE_CURRENT_LIST_DIR}/deb-package.cmake)
endif()
