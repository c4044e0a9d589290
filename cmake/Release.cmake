# The release packages, made by CPack (scripts/release runs it): on Windows builds a
# ZIP of the two exes and a README for Windows users; on Linux a DEB of the companion
# with its manual page. Files inside get the time of the last commit
# (SOURCE_DATE_EPOCH), so that two builds give the same bytes.

set(CPACK_PACKAGE_NAME Quorvel)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Session descriptions (SDP) for RTP H.264 and H.265 video streams")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/ReleaseTimes.cmake)

if(WIN32)
  install(TARGETS Quorvel quorvel-sdp RUNTIME DESTINATION .)
  # Windows users read CR LF.
  file(READ ${PROJECT_SOURCE_DIR}/resources/README-windows.txt text)
  string(REPLACE "@VERSION@" "${PROJECT_VERSION}" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${text}")
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  # The licence, and the notices of what the exes have built in: the header-only
  # libraries (as the Debian package gives them), and the runtime every mingw-w64 exe
  # links statically (libstdc++ and libgcc under the GCC Runtime Library Exception,
  # mingw-w64's CRT and winpthreads), as this machine's packages of them say.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_BINARY_DIR}/LICENSE.txt "${text}")
  file(READ ${PROJECT_SOURCE_DIR}/resources/debian/copyright notices)
  string(PREPEND notices "Quorvel.exe and quorvel-sdp.exe have these built in.\n\n"
                         "== The libraries built in from their headers, as Debian's copyright format gives them\n\n")
  foreach(package gcc-mingw-w64-base mingw-w64-common)
    set(copyright /usr/share/doc/${package}/copyright)
    if(NOT EXISTS ${copyright})
      message(FATAL_ERROR "${copyright} is missing: the zip's notices need Debian's ${package}")
    endif()
    file(READ ${copyright} text)
    string(APPEND notices "\n== The mingw-w64 runtime linked into each exe: Debian's ${package}\n\n${text}")
  endforeach()
  string(REPLACE "\n" "\r\n" notices "${notices}")
  file(WRITE ${CMAKE_BINARY_DIR}/NOTICES.txt "${notices}")
  install(FILES ${CMAKE_BINARY_DIR}/LICENSE.txt ${CMAKE_BINARY_DIR}/NOTICES.txt DESTINATION .)
  # The decoder's DLLs, which quorvel-sdp.exe loads from beside itself when it first
  # decodes (LGPL 2.1: dynamically linked), with their licence and the exact source
  # package and configuration they were built from.
  if(QUORVEL_AV_PREFIX)
    file(GLOB quorvel_av_dlls ${QUORVEL_AV_PREFIX}/bin/*.dll)
    install(FILES ${quorvel_av_dlls} DESTINATION .)
    file(READ ${QUORVEL_AV_PREFIX}/COPYING.LGPLv2.1 text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/FFMPEG-LICENSE.txt "${text}")
    file(READ ${QUORVEL_AV_PREFIX}/SOURCE.txt text)
    string(PREPEND text "avcodec, avutil and swscale DLLs: FFmpeg, under the GNU LGPL 2.1 (FFMPEG-LICENSE.txt), built from\n")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/FFMPEG-SOURCE.txt "${text}")
    install(FILES ${CMAKE_BINARY_DIR}/FFMPEG-LICENSE.txt ${CMAKE_BINARY_DIR}/FFMPEG-SOURCE.txt DESTINATION .)
  endif()
  # The alerting rules for watch's metrics, for the Prometheus that scrapes it.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp-watch.rules.yml
                ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp-watch.dashboard.json DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Quorvel-${PROJECT_VERSION}-win32)
else()
  install(TARGETS quorvel-sdp RUNTIME DESTINATION bin)
  # Debian's own files of a package: the copyright (machine-readable, with the notices of
  # what the binary has built in) and the changelog, gzip without its name and time.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright DESTINATION share/doc/quorvel-sdp)
  configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog ${CMAKE_BINARY_DIR}/debian-changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian-changelog > ${CMAKE_BINARY_DIR}/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/debian-changelog VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION share/doc/quorvel-sdp)
  # The service's own system user, made by systemd-sysusers when the package is set up.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/quorvel-sdp.sysusers DESTINATION lib/sysusers.d
          RENAME quorvel-sdp.conf)
  # The manual page from the companion's own --help and --version, with the README's
  # words on exit codes and examples; gzip without its name and time.
  # Each command's options come from its own --help, the parser's own definitions.
  set(page ${CMAKE_BINARY_DIR}/quorvel-sdp.1)
  set(options ${CMAKE_BINARY_DIR}/command-options.h2m)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND python3 ${PROJECT_SOURCE_DIR}/cmake/CommandOptions.py $<TARGET_FILE:quorvel-sdp> ${options}
    COMMAND help2man --no-info --no-discard-stderr --name "session descriptions for RTP video streams: write, check, learn, watch, replay"
            --include ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp.h2m --include ${options} --output ${page} $<TARGET_FILE:quorvel-sdp>
    COMMAND gzip -9nf ${page}
    DEPENDS quorvel-sdp ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp.h2m ${PROJECT_SOURCE_DIR}/cmake/CommandOptions.py VERBATIM)
  add_custom_target(manual ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION share/man/man1)
  # The README and the reference it links to, as the links find them.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/quorvel-sdp)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/quorvel-sdp/docs FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
  # watch as a service: installed, disabled until the user enables it (no maintainer
  # script starts it), its options a configuration file of the package.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp-watch.service DESTINATION lib/systemd/system)
  # The drop-in that lets the service capture, for those who want it (the README).
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp-watch-capture.conf DESTINATION share/doc/quorvel-sdp/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp-watch.rules.yml
                ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp-watch.dashboard.json DESTINATION share/doc/quorvel-sdp/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quorvel-sdp-watch.default DESTINATION /etc/default
          RENAME quorvel-sdp-watch)
  # The maintainer scripts are those dh_installsystemd and dh_installsysusers write:
  # the service's enable state kept across upgrades and purged with the package, a
  # running one restarted on upgrade and stopped on removal, never started on install.
  # Modes as Debian's: 0644 for conffiles, 0755 for the scripts, whatever the umask.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/conffiles
      ${PROJECT_SOURCE_DIR}/resources/debian/postinst ${PROJECT_SOURCE_DIR}/resources/debian/prerm
      ${PROJECT_SOURCE_DIR}/resources/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME quorvel-sdp)
  set(CPACK_DEBIAN_FILE_NAME quorvel-sdp_${PROJECT_VERSION}_amd64.deb)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvel developers <developers@quorvel.org>")
  # The summary is the first line; CPack indents these, each under 80 characters.
  set(CPACK_PACKAGE_DESCRIPTION "quorvel-sdp writes the session description file that players (ffplay,
VLC, GStreamer) need to join an RTP video stream, checks whether a stream
that arrives will decode with it, learns the file from the stream itself,
and watches streams as a service. Decoding (the verdict of the pictures and
of the sound, --snapshot) needs libavcodec and libswscale, and captures
libpcap: each is loaded only by the commands that use it.")
  # The libraries it links, as dpkg-shlibdeps finds them. The decoder's are loaded only
  # when a command decodes, and libpcap only when one captures: recommended, the decoder's
  # of the major versions it was built against, libpcap of its one soname.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QUORVEL_RECOMMENDED REQUIRED libavcodec libswscale)
  string(REGEX MATCH "^[0-9]+" avcodec_major "${QUORVEL_RECOMMENDED_libavcodec_VERSION}")
  string(REGEX MATCH "^[0-9]+" swscale_major "${QUORVEL_RECOMMENDED_libswscale_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libavcodec${avcodec_major}, libswscale${swscale_major}, libpcap0.8")
endif()

include(CPack)
