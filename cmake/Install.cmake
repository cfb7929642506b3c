# What `cmake --install` puts under the prefix, in the GNU layout, by package component:
#   runtime  libmatte.so.0.x.y and libmatte_services.so.0.x.y with their soname links
#   dev      the headers under include/matte/, the .so links, the CMake package, the .pc files
#   tools    the matte tool, its manual page (share/man/man1/matte.1.gz) and bash completion
#            (share/bash-completion/completions/matte), the demo's photographs (share/matte/samples/)
# Every path is relative to the prefix, so the tree can be moved as a whole.
include(CMakePackageConfigHelpers)

install(TARGETS matte matte_services EXPORT matteTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/matte/matte.h
              ${PROJECT_SOURCE_DIR}/include/matte/buffer_service.h
              ${PROJECT_SOURCE_DIR}/include/matte/error_service.h
              ${PROJECT_SOURCE_DIR}/include/matte/exports.h
              ${PROJECT_SOURCE_DIR}/include/matte/memory_services.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/matte COMPONENT dev)

# The CMake package: find_package(matte 0.1 CONFIG REQUIRED) gives matte::matte and
# matte::services; any 0.x release satisfies a request for 0.1 or later.
set(matte_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/matte)
install(EXPORT matteTargets NAMESPACE matte:: DESTINATION ${matte_cmake_dir} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/matteConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/matteConfig.cmake
                              INSTALL_DESTINATION ${matte_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/matteConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/matteConfig.cmake ${PROJECT_BINARY_DIR}/matteConfigVersion.cmake
        DESTINATION ${matte_cmake_dir} COMPONENT dev)

# pkg-config files, written at install time so that their prefix is the one installed to
# (cmake --install --prefix P, or the packages' /usr).
set(prefix "@prefix@")  # left for the install-time pass
foreach(module matte matte-services)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc.in
                 @ONLY)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${PROJECT_BINARY_DIR}/${module}.pc.in\"
                   \"\$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${module}.pc\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${prefix}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/${module}.pc\")
    " COMPONENT dev)
endforeach()

if(TARGET matte_cli)
  # The tool finds the libraries beside it, wherever the prefix is moved.
  file(RELATIVE_PATH matte_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(matte_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${matte_lib_from_bin}")
  install(TARGETS matte_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/matte/samples
          COMPONENT tools)
  # The manual page and the bash completion the tool wrote (tools/CMakeLists.txt; not in a cross
  # build), where man and bash-completion look.
  # The manual page is installed gzip'd, its examples naming the photographs where they are
  # installed, under the prefix installed to (cmake --install --prefix P, or the packages' /usr).
  if(MATTE_MAN_PAGE)
    install(CODE "
      set(samples \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/matte/samples\")
      set(page \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/matte.1\")
      file(READ \"${MATTE_MAN_PAGE}\" text)
      string(REPLACE \"runs as written from the source tree's root (on the files in samples/)\"
                     \"runs as written on the files in \${samples}\" text \"\${text}\")
      string(REGEX REPLACE \"(^|[ \\n])samples/\" \"\\\\1\${samples}/\" text \"\${text}\")
      file(WRITE \"\${page}\" \"\${text}\")
      execute_process(COMMAND gzip -9nf \"\${page}\" COMMAND_ERROR_IS_FATAL ANY)
      message(STATUS \"Installing: \${page}.gz\")
      " COMPONENT tools)
    install(FILES ${MATTE_BASH_COMPLETION} RENAME matte
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/matte
        COMPONENT runtime)
