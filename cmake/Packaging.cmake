# Installation by component and the Debian packages built from them, split as
# Debian splits a shared library:
#   runtime      libzolt-pcie-api1      the shared object and its SONAME link
#   development  libzolt-pcie-api-dev   headers, the .so link, pkg-config and CMake files
#   tools        zolt-tools             zoltcard and cardconsole (any program installed
#                                       without a component lands here)
#   cardsim      zolt-cardsim           the card emulator and the stand-in control library
# Included once every target exists: it looks for the programs by target name.

set(ZOLT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc)
set(ZOLT_COMPONENTS runtime development tools cardsim)
set(ZOLT_COMPONENT_PACKAGES libzolt-pcie-api1 libzolt-pcie-api-dev zolt-tools zolt-cardsim)
# Programs, the component each belongs to and the line of its manual page's NAME section.
set(ZOLT_PROGRAMS
  "cardconsole|tools|the card administrator's console"
  "zoltcard|tools|check and drive the card from a shell"
  "zolt-cardsim|cardsim|the card emulator")

if(TARGET zoltctl_standin)
  # In a directory of its own: installed, it must never stand in for the card's real libzoltctl.
  # LD_LIBRARY_PATH=<libdir>/zolt-cardsim runs cardconsole on the simulated card.
  install(TARGETS zoltctl_standin LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zolt-cardsim COMPONENT cardsim)
endif()

# Every package carries the copyright file in share/doc/<package>.
foreach(component package IN ZIP_LISTS ZOLT_COMPONENTS ZOLT_COMPONENT_PACKAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${ZOLT_DOC_DIR}/${package}
    COMPONENT ${component})
endforeach()

# Manual pages made from each program's --help at build time.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
if(NOT HELP2MAN)
  message(WARNING "help2man not found: the programs get no manual pages (scripts/deps.sh installs it)")
endif()
set(ZOLT_MAN_PAGES "")
foreach(row IN LISTS ZOLT_PROGRAMS)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 program)
  list(GET row 1 component)
  list(GET row 2 summary)
  if(NOT TARGET ${program} OR NOT HELP2MAN)
    continue()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${summary}
            --version-string=${PROJECT_VERSION} --output=${page} $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  set(page ${page}.gz)
  list(APPEND ZOLT_MAN_PAGES ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${ZOLT_MAN_PAGES})

# The Debian packages: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zolt-pcie-api)
set(CPACK_PACKAGE_VENDOR "The zolt_pcie_api developers")
set(CPACK_PACKAGE_CONTACT "The zolt_pcie_api developers <zolt-pcie-api@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET cardconsole OR TARGET zoltcard)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
if(TARGET zolt-cardsim)
  list(APPEND CPACK_COMPONENTS_ALL cardsim)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(deb_version "${PROJECT_VERSION}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzolt-pcie-api1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6")
# A shlibs file for the library, and ldconfig when a package with a shared object in the
# library path is installed or removed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "transport library of the ZOLT PCIe cryptographic card
 zolt_pcie_api finds the card's character device, opens handles to it and
 exchanges command frames with it: the synchronous exchange and its byte-order,
 management and split variants, the stored-key probe, SM2 data reordering and
 SM4 counter mode on the card, with a per-process diagnostic log.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzolt-pcie-api-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzolt-pcie-api1 (= ${deb_version})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "transport library of the ZOLT PCIe card - development files
 The C headers of zolt_pcie_api (the exported operations, the result codes, the
 frame layout and the log), the .so link, and the files with which pkg-config
 (zolt_pcie_api) and CMake (find_package(zolt_pcie_api)) find the library.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zolt-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libzolt-pcie-api1 (>= ${deb_version}), libc6, libstdc++6")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "zolt-cardsim (= ${deb_version})")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "command-line tool and administrator's console of the ZOLT PCIe card
 zoltcard lists the card, sends commands by index, reads random bytes, probes
 stored keys, runs SM4 counter mode over files and reads the library's log.
 cardconsole is the card administrator's menu program (in Chinese): it formats
 the card, backs it up and restores it, and manages its keys. cardconsole needs
 the card's control library libzoltctl, which comes with the card; zolt-cardsim
 ships a stand-in over a simulated card.")

set(CPACK_DEBIAN_CARDSIM_PACKAGE_NAME zolt-cardsim)
set(CPACK_DEBIAN_CARDSIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_CARDSIM_PACKAGE_SHLIBDEPS ON)  # its libraries all come from Debian's packages
set(CPACK_DEBIAN_CARDSIM_PACKAGE_DEPENDS "fuse3")
set(CPACK_COMPONENT_CARDSIM_DESCRIPTION "emulator of the ZOLT PCIe card, for development and tests
 zolt-cardsim is a card in software behind FUSE files: it runs a program with a
 private /dev holding the card's nodes, or serves them in a directory. The
 package also holds a stand-in control library over a simulated card that
 shares its keys with the emulator, for trying cardconsole without a card.")

include(CPack)
