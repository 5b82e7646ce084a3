# What `cmake --install` lays out besides the targets' own rules, by component:
#   runtime      the shared object and its SONAME link              (libzolt-pcie-api1)
#   development  headers, .so link, pkg-config and CMake files,
#                the interface's manual page, the example programs   (libzolt-pcie-api-dev)
#   tools        zoltcard and cardconsole, their pages and completion (zolt-tools)
#   cardsim      the card emulator and the stand-in control library  (zolt-cardsim)
#   provider     the OpenSSL provider module and its sample configuration (zolt-openssl-provider)
# Everything goes under the install prefix. The Debian packages are built from
# debian/ (dpkg-buildpackage), which takes the same files from this layout.
# Included once every target exists: it looks for the programs by target name.

set(ZOLT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc)
set(ZOLT_COMPONENTS runtime development tools cardsim provider)
set(ZOLT_COMPONENT_PACKAGES libzolt-pcie-api1 libzolt-pcie-api-dev zolt-tools zolt-cardsim zolt-openssl-provider)

if(TARGET zoltctl_standin)
  # In a directory of its own: installed, it must never stand in for the card's real libzoltctl.
  install(TARGETS zoltctl_standin LIBRARY DESTINATION ${ZOLT_STANDIN_DIR} COMPONENT cardsim)
endif()

# Every package carries the copyright file in share/doc/<package>.
foreach(component package IN ZIP_LISTS ZOLT_COMPONENTS ZOLT_COMPONENT_PACKAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${ZOLT_DOC_DIR}/${package}
    COMPONENT ${component})
endforeach()

# Manual pages, written by hand in docs/man: page, component, the target it describes.
set(ZOLT_MAN_PAGES
  "zoltcard.1|tools|zoltcard"
  "cardconsole.1|tools|cardconsole"
  "zolt-cardsim.1|cardsim|zolt-cardsim"
  "zolt-provider.7|provider|zolt"
  "zolt_pcie_api.7|development|zolt_pcie_api")
foreach(row IN LISTS ZOLT_MAN_PAGES)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 page)
  list(GET row 1 component)
  list(GET row 2 target)
  if(NOT TARGET ${target})
    continue()
  endif()
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endforeach()

# Shell completion, where bash-completion looks for it by the program's name.
set(ZOLT_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(TARGET zoltcard)
  install(FILES ${ZOLT_ZOLTCARD_COMPLETION} DESTINATION ${ZOLT_COMPLETION_DIR} COMPONENT tools)
endif()
if(TARGET zolt-cardsim)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/zolt-cardsim DESTINATION ${ZOLT_COMPLETION_DIR} COMPONENT cardsim)
endif()

# The example programs, to be built against the installed library.
install(FILES ${PROJECT_SOURCE_DIR}/examples/card_demo.c ${PROJECT_SOURCE_DIR}/examples/stored_key.c
              ${PROJECT_SOURCE_DIR}/examples/result_text.h
  DESTINATION ${ZOLT_DOC_DIR}/libzolt-pcie-api-dev/examples COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/examples/Makefile.installed RENAME Makefile
  DESTINATION ${ZOLT_DOC_DIR}/libzolt-pcie-api-dev/examples COMPONENT development)
