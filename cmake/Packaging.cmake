# Installation and the Debian package (`make package`, CPack).
#
# The program opens libcurl and libssh when it first needs them instead of
# linking them (start-up time, see src/http/curl_loader.cpp and
# src/sshx/libssh_loader.cpp), so neither `ldd` nor dpkg-shlibdeps sees
# them: the package declares them itself, and a packager reads them here.
include(GNUInstallDirs)

set(DZ_RUNTIME_LIBRARIES "libcurl.so.4 (libcurl ${CURL_VERSION_STRING}), libssh.so.4 (libssh ${LIBSSH_VERSION})")
set(DZ_RUNTIME_DEBIAN_DEPENDS "libcurl4 (>= ${CURL_VERSION_STRING}), libssh-4 (>= ${LIBSSH_VERSION})")
message(STATUS "Libraries opened at run time, not linked (a package must depend on them): ${DZ_RUNTIME_LIBRARIES}")

# Man pages and completion scripts come from the built program itself, so
# they always match its command tree.
option(DZ_DOCS "Make and install the man pages and shell completion scripts" ON)
if(DZ_DOCS)
  find_program(DZ_GZIP gzip REQUIRED)
  set(DZ_GEN_DIR ${PROJECT_BINARY_DIR}/generated)
  set(DZ_MAN_DIR ${DZ_GEN_DIR}/man1)
  # Builds and shell start-up files run these commands; with DO_NOT_TRACK
  # and no update check for them they stay off the network.
  set(DZ_RUN_PROGRAM ${CMAKE_COMMAND} -E env DO_NOT_TRACK=1 NO_COLOR=1 $<TARGET_FILE:dorezuze>)
  add_custom_command(
    OUTPUT ${DZ_MAN_DIR}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${DZ_MAN_DIR}
    COMMAND ${DZ_RUN_PROGRAM} man --dir ${DZ_MAN_DIR}
    # Compressed without a name or time stamp, so the files are the same
    # at every build.
    COMMAND sh -c "${DZ_GZIP} -9nf \"$1\"/*.1" sh ${DZ_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${DZ_MAN_DIR}/stamp
    DEPENDS dorezuze
    COMMENT "Writing the man pages"
    VERBATIM)
  set(DZ_COMPLETIONS)
  foreach(shell IN ITEMS bash zsh fish)
    set(out ${DZ_GEN_DIR}/completion/dorezuze.${shell})
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${DZ_RUN_PROGRAM} completion ${shell} > ${out}
      DEPENDS dorezuze
      COMMENT "Writing the ${shell} completion script"
      VERBATIM)
    list(APPEND DZ_COMPLETIONS ${out})
  endforeach()
  add_custom_target(dz_docs ALL DEPENDS ${DZ_MAN_DIR}/stamp ${DZ_COMPLETIONS})

  # Under /usr, zsh's vendor folder (Debian's fpath has it); elsewhere
  # site-functions, which zsh searches under its own prefix.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(zsh_default ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  else()
    set(zsh_default ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
  endif()
  set(DZ_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions CACHE PATH "bash completion folder")
  set(DZ_ZSH_COMPLETION_DIR ${zsh_default} CACHE PATH "zsh completion folder")
  set(DZ_FISH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d CACHE PATH "fish completion folder")
  install(DIRECTORY ${DZ_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 FILES_MATCHING PATTERN "*.1.gz")
  install(FILES ${DZ_GEN_DIR}/completion/dorezuze.bash DESTINATION ${DZ_BASH_COMPLETION_DIR} RENAME dorezuze)
  install(FILES ${DZ_GEN_DIR}/completion/dorezuze.zsh DESTINATION ${DZ_ZSH_COMPLETION_DIR} RENAME _dorezuze)
  install(FILES ${DZ_GEN_DIR}/completion/dorezuze.fish DESTINATION ${DZ_FISH_COMPLETION_DIR} RENAME dorezuze.fish)
endif()

set(DZ_PACKAGE_MAINTAINER "Talvo <support@talvo.io>" CACHE STRING "Maintainer named in the Debian package")

# The documentation folder: the copyright file; the Debian package adds
# its changelog and lintian's overrides (component "debian", left out of
# a plain `cmake --install`).
set(DZ_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/dorezuze)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${DZ_DOC_DIR})
if(DZ_STATIC_DEPS)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME dorezuze COMPONENT debian EXCLUDE_FROM_ALL)
endif()
if(DZ_DOCS)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${DZ_GEN_DIR}/changelog.Debian @ONLY)
  add_custom_command(
    OUTPUT ${DZ_GEN_DIR}/changelog.Debian.gz
    COMMAND ${DZ_GZIP} -9nf ${DZ_GEN_DIR}/changelog.Debian
    COMMAND ${CMAKE_COMMAND} -E touch ${DZ_GEN_DIR}/changelog.Debian
    DEPENDS ${DZ_GEN_DIR}/changelog.Debian
    VERBATIM)
  add_custom_target(dz_changelog ALL DEPENDS ${DZ_GEN_DIR}/changelog.Debian.gz)
  install(FILES ${DZ_GEN_DIR}/changelog.Debian.gz DESTINATION ${DZ_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
# One package of everything: the default component and the "debian" one.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};dorezuze;Unspecified;/;${PROJECT_BINARY_DIR};dorezuze;debian;/")
set(CPACK_PACKAGE_NAME dorezuze)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DZ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Talvo hosting platform")
set(CPACK_PACKAGE_DESCRIPTION "Deploys and manages what the Talvo platform hosts: docker-compose stacks
built locally and streamed over SSH, static sites uploaded incrementally,
hosted applications, domains, and CI/CD set-up for GitHub, Forgejo, GitLab
and Bitbucket.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${DZ_RELEASE_SITE_URL})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# libc and the other linked libraries from dpkg-shlibdeps; the opened ones
# added by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${DZ_RUNTIME_DEBIAN_DEPENDS})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "docker.io | podman, git")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openssh-client")
include(CPack)
