# Installation, as the Debian package (debian/, built by scripts/package with dpkg-buildpackage)
# takes it: jobfact in /usr/bin and the packer as /usr/lib/jobfact/JOBTAR.EXE (tools/jobtar). The
# units, the settings, the tmpfiles, logrotate and lintian files, the documents and the maintainer
# scripts are debhelper's; the manual page is configured here, with the version, for dh_installman.
configure_file(packaging/jobfact.1 ${CMAKE_CURRENT_BINARY_DIR}/packaging/jobfact.1 @ONLY)

# The version stands in project() and in debian/changelog; they must agree.
file(STRINGS debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^jobfact \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog's last entry must be version ${PROJECT_VERSION} of "
                      "project(), not: ${changelog_head}")
endif()

install(TARGETS jobfact RUNTIME DESTINATION bin)
# The compiler's name and version (.comment) is of no use in the installed programs.
set(installed_programs bin/jobfact)
if(TARGET jobtar)
  list(APPEND installed_programs lib/jobfact/JOBTAR.EXE)
endif()
install(CODE "
  foreach(program ${installed_programs})
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")
