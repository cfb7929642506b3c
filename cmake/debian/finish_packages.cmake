# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS); remakes two kinds of them
# with dpkg-deb, their other files and control fields as cpack wrote them:
# - libmatte0: CPack gives a package of shared libraries a postinst and a postrm that call
#   ldconfig; libmatte0 has a dpkg trigger for that instead (its control file "triggers",
#   activate-noawait ldconfig), so the two scripts are dropped.
# - the PACKAGE-dbgsym .ddeb files: their md5sums are written again from the files they hold
#   (CPack's name the paths of its staging tree), the debug files get mode 0644, and their
#   documentation is their package's (/usr/share/doc/PACKAGE-dbgsym -> PACKAGE, as debhelper's
#   are). lintian's one warning on them is explained in cmake/debian/lintian-warnings.

# extract(PACKAGE TREE) / build(TREE PACKAGE): the package's files and control files in TREE.
function(extract package tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
function(build tree package)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endfunction()

set(tree ${CPACK_TOPLEVEL_DIRECTORY}/package-remade)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name ${package} NAME)
  if(file_name MATCHES "^libmatte0_[^/]*\\.deb$")
    extract(${package} ${tree})
    if(NOT EXISTS ${tree}/DEBIAN/triggers)
      message(FATAL_ERROR "${package} has no triggers control file")
    endif()
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    build(${tree} ${package})
  elseif(file_name MATCHES "^([^_]+)-dbgsym_[^/]*\\.ddeb$")
    set(name ${CMAKE_MATCH_1}-dbgsym)
    set(base ${CMAKE_MATCH_1})
    extract(${package} ${tree})
    file(GLOB_RECURSE debug_files ${tree}/usr/lib/debug/*.debug)
    file(CHMOD ${debug_files} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${base} ${tree}/usr/share/doc/${name} SYMBOLIC)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    list(SORT files)
    set(sums "")
    foreach(file IN LISTS files)
      if(NOT IS_SYMLINK ${tree}/${file})
        file(MD5 ${tree}/${file} sum)
        string(APPEND sums "${sum}  ${file}\n")
      endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
    build(${tree} ${package})
  endif()
endforeach()
