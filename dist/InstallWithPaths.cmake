# SPDX-License-Identifier: GPL-3.0-or-later
# Run by the install: fills the installed paths into the manual page and the
# user unit, compresses the manual page and the changelog, and installs them.
function(qv_full var dir)
    if(IS_ABSOLUTE "${dir}")
        set(${var} "${dir}" PARENT_SCOPE)
    else()
        set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
qv_full(CMAKE_INSTALL_FULL_BINDIR "${QV_BINDIR}")
qv_full(CMAKE_INSTALL_FULL_DATADIR "${QV_DATADIR}")
qv_full(CMAKE_INSTALL_FULL_DOCDIR "${QV_DOCDIR}")
qv_full(CMAKE_INSTALL_FULL_INCLUDEDIR "${QV_INCLUDEDIR}")
qv_full(QUORVEL_USER_UNIT_DIR "${QV_UNITDIR}")

file(MAKE_DIRECTORY "${QV_WORK}")
configure_file("${QV_DIST}/quorvel.service.in" "${QV_WORK}/quorvel.service" @ONLY)
configure_file("${QV_DIST}/quorvel.1" "${QV_WORK}/quorvel.1" @ONLY)
file(COPY_FILE "${QV_CHANGELOG}" "${QV_WORK}/changelog")
# -n: no name or time stamp inside, so that the same source gives the same file.
foreach(name quorvel.1 changelog)
    execute_process(COMMAND gzip -9nf "${QV_WORK}/${name}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${name} failed")
    endif()
endforeach()

file(INSTALL DESTINATION "${QUORVEL_USER_UNIT_DIR}" TYPE FILE FILES "${QV_WORK}/quorvel.service")
qv_full(mandir "${QV_MANDIR}")
file(INSTALL DESTINATION "${mandir}/man1" TYPE FILE FILES "${QV_WORK}/quorvel.1.gz")
file(INSTALL DESTINATION "${CMAKE_INSTALL_FULL_DOCDIR}" TYPE FILE FILES "${QV_WORK}/changelog.gz")
