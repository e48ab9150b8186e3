# Running from the build folder and installing: the help pages and the sample
# address file lie next to the program, which finds them through its own folder.
#
# Installed layout (under the prefix):
#   lib/quorvel/Quorvel, lib/quorvel/hilfe/, lib/quorvel/demo-adressen.txt
#   bin/quorvel -> ../lib/quorvel/Quorvel
#   share/applications/quorvel.desktop
#   share/icons/hicolor/<size>/apps/quorvel.png, .../scalable/apps/quorvel.svg
# The settings file is written next to the program, so the prefix should be a
# folder the user can write to (for example ~/.local).

set(QUORVEL_INSTALL_APPDIR "lib/quorvel" CACHE STRING "Folder, below the prefix, for the program and its files")

file(GLOB quorvel_help_files CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/hilfe/*")
set(quorvel_runtime_sources ${quorvel_help_files} "${CMAKE_SOURCE_DIR}/demo-adressen.txt")

# Copies into the build folder, next to the built program, kept up to date on every build.
set(quorvel_runtime_copies)
foreach(source IN LISTS quorvel_runtime_sources)
    file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
    set(copy "${CMAKE_BINARY_DIR}/${relative}")
    add_custom_command(OUTPUT "${copy}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${copy}"
        DEPENDS "${source}"
        COMMENT "Copying ${relative} next to the program"
        VERBATIM)
    list(APPEND quorvel_runtime_copies "${copy}")
endforeach()
add_custom_target(quorvel_runtime_files DEPENDS ${quorvel_runtime_copies})
add_dependencies(quorvel quorvel_runtime_files)

install(TARGETS quorvel RUNTIME DESTINATION "${QUORVEL_INSTALL_APPDIR}")
install(FILES ${quorvel_help_files} DESTINATION "${QUORVEL_INSTALL_APPDIR}/hilfe")
install(FILES "${CMAKE_SOURCE_DIR}/demo-adressen.txt" DESTINATION "${QUORVEL_INSTALL_APPDIR}")

foreach(size 16 24 32 48 64 128 256)
    install(FILES "${CMAKE_SOURCE_DIR}/resources/icons/quorvel-${size}.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME quorvel.png)
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/resources/artwork/quorvel-icon.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME quorvel.svg)

# The command in bin/ and the menu entry name the program by the prefix given at
# install time ("cmake --install … --prefix …" may differ from the configured one).
string(CONFIGURE [[
    set(appdir "${CMAKE_INSTALL_PREFIX}/@QUORVEL_INSTALL_APPDIR@")
    set(program "${appdir}/Quorvel")

    # A relative link keeps working when the whole tree is moved.
    set(bindir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@")
    file(MAKE_DIRECTORY "${bindir}")
    file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@" "${program}")
    message(STATUS "Installing: ${bindir}/quorvel -> ${target}")
    file(REMOVE "${bindir}/quorvel")
    file(CREATE_LINK "${target}" "${bindir}/quorvel" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${bindir}/quorvel")

    # Exec= takes the path in double quotes, with \ " ` $ escaped inside them,
    # a literal % doubled, and each backslash doubled again for the key file.
    set(quoted "${program}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    foreach(special "\"" "`" "$")
        string(REPLACE "${special}" "\\${special}" quoted "${quoted}")
    endforeach()
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(QUORVEL_DESKTOP_EXEC "\"${quoted}\"")
    string(REPLACE "\\" "\\\\" QUORVEL_DESKTOP_EXEC "${QUORVEL_DESKTOP_EXEC}")
    string(REPLACE "\\" "\\\\" QUORVEL_DESKTOP_TRYEXEC "${program}")
    configure_file("@CMAKE_SOURCE_DIR@/resources/quorvel.desktop.in"
                   "@CMAKE_BINARY_DIR@/install/quorvel.desktop" @ONLY)
    file(INSTALL "@CMAKE_BINARY_DIR@/install/quorvel.desktop"
         DESTINATION "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/applications")
]] quorvel_install_code @ONLY)
install(CODE "${quorvel_install_code}")
