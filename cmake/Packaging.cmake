# Debian packages of the install components (cmake/Install.cmake), made with `cpack -G DEB` in
# the build tree:
#   libmatte0    runtime  libmatte.so.0 and libmatte_services.so.0
#   libmatte-dev dev      headers, .so links, CMake package, .pc files; needs libmatte0 of its version
#   matte-tools  tools    the matte tool, its manual page and bash completion, the demo's photographs
#   python3-matte python_package  the Python module, in Debian's folder for packaged modules,
#                 byte-compiled by its postinst and cleaned by its prerm (cmake/debian/)
# Each package's Depends come from its binaries (dpkg-shlibdeps); the packages' dependencies on
# libmatte0 of the same version come from their component dependencies. Each holds the DEP-5
# copyright file and the changelog (cmake/debian/) in /usr/share/doc/PACKAGE; binaries are
# stripped, their debug symbols in PACKAGE-dbgsym (.ddeb) found through a .gnu_debuglink;
# libmatte0 runs ldconfig through a dpkg trigger (cmake/debian/finish_packages.cmake). lintian
# reports no error and no warning on them (.ci/packages runs it).
if(NOT PROJECT_IS_TOP_LEVEL OR WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME matte)
set(CPACK_PACKAGE_VENDOR "the matte authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "matte maintainers <maintainers@users.noreply.c-seed-5e08617e.example>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The build's own binutils strip and split the binaries (a cross build's are the target's).
if(CMAKE_OBJCOPY AND CMAKE_READELF)
  set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
  set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})
endif()
# dpkg-shlibdeps finds the tool's libmatte.so.0 and libmatte_services.so.0 where they are built;
# the tool's dependency on libmatte0 (what libmatte0's shlibs file names) is its component
# dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/services)

# Native packages (no upstream tarball): the changelog is changelog.gz, gzip'd as Debian's are.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog
               @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog COMMAND_ERROR_IS_FATAL ANY)

# matte_deb_package(COMPONENT PACKAGE SECTION SUMMARY [DEPENDS COMPONENT...]): one package, its
# copyright file and changelog installed for the package only (EXCLUDE_FROM_ALL: cmake --install
# of the whole tree leaves them out). SUMMARY's first line is the synopsis, the rest the extended
# description, lines of at most 80 characters.
set(CPACK_COMPONENTS_ALL "")
macro(matte_deb_package component package section summary)
  string(TOUPPER ${component} upper)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section})
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}")
  set(CPACK_COMPONENT_${upper}_DEPENDS ${ARGN})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endmacro()

matte_deb_package(runtime libmatte0 libs
  "pixel operations on 8-bit masks and 24-bit images
libmatte.so.0, 18 C functions over a host's buffer and error services, and
libmatte_services.so.0, an in-memory implementation of those services.")
# ldconfig by the trigger, not by the maintainer scripts CPack would write for the libraries.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/libmatte0.triggers
               ${PROJECT_BINARY_DIR}/debian/libmatte0/triggers COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/libmatte0/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish_packages.cmake)
matte_deb_package(dev libmatte-dev libdevel
  "pixel operations on masks and images: development files
Headers under /usr/include/matte, the CMake package (matte::matte and
matte::services) and the pkg-config files matte.pc and matte-services.pc." runtime)
if(TARGET matte_cli)
  matte_deb_package(tools matte-tools graphics
    "command-line tool for matte's pixel operations on image files
Runs each of libmatte's operations on PNG, JPEG, TIFF, WebP and PGM/PPM files,
and a demo on sample photographs (installed under /usr/share/matte/samples);
with its manual page (man matte) and bash completion." runtime)
  # The completion is loaded by bash-completion; the tool runs without it.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS bash-completion)
endif()
if(TARGET matte_python)
  matte_deb_package(python_package python3-matte python
    "Python module for matte's pixel operations on numpy arrays
import matte: libmatte's operations on numpy arrays and Dask arrays, and image
files read and written as the matte tool does." runtime)
  get_property(CPACK_DEBIAN_PYTHON_PACKAGE_PACKAGE_DEPENDS GLOBAL PROPERTY MATTE_PYTHON_DEB_DEPENDS)
  # Byte-code made at install (py3compile) and removed before removal (py3clean), so that a purge
  # leaves no __pycache__ in dist-packages; the scripts are named as dpkg names them.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/python3-matte.postinst
                 ${PROJECT_BINARY_DIR}/debian/python3-matte/postinst COPYONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/python3-matte.prerm
                 ${PROJECT_BINARY_DIR}/debian/python3-matte/prerm COPYONLY)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_PACKAGE_CONTROL_EXTRA
      ${PROJECT_BINARY_DIR}/debian/python3-matte/postinst
      ${PROJECT_BINARY_DIR}/debian/python3-matte/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
