# What `cmake --install` puts where, and the packages made from it by
# `cmake --build BUILD --target package`: on Linux a Debian package
# (vuverorov_VERSION_ARCH.deb), for Windows a zip (vuverorov-VERSION-win64.zip).
# The version is the project's (project() in the top-level CMakeLists.txt).

set(VUV_PACKAGE_MAINTAINER "vuverorov developers <vuverorov@users.noreply.example.org>"
    CACHE STRING "Maintainer of the packages: name and address")
set(VUV_SUMMARY "partition tables and ATR images on Velzo IDE disks of Atari 8-bit computers")
string(CONCAT VUV_DESCRIPTION
    "Maintains the hard disks and CompactFlash cards of the Velzo IDE interface for\n"
    "Atari 8-bit computers from a PC: lists and creates their CHS or LBA partition\n"
    "tables, copies ATR, XFD and DCM disk images between files and partitions or\n"
    "image slots, keeps the Image Manager catalogue, writes movies onto cylinders\n"
    "and lists and extracts the files of Atari file systems. The device is a block\n"
    "device, a raw disk-image file or a VHD image. Dry runs, verified writes and\n"
    "undo files keep the data on the card safe.")

find_program(VUV_GZIP gzip)
find_program(VUV_GROFF groff)
set(generated ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${generated})

if(WIN32)
    # The zip: everything side by side, texts a Windows user opens with a double click.
    install(TARGETS vuverorov RUNTIME DESTINATION .)
    install(FILES README.md CHANGELOG.md docs/vuverorov-output.schema.json DESTINATION .)
    install(FILES COPYING DESTINATION . RENAME COPYING.txt)
    if(VUV_GROFF)
        # The manual page as plain text with Windows line ends.
        add_custom_command(OUTPUT ${generated}/vuverorov.txt
            COMMAND ${VUV_GROFF} -man -Tascii -P-c -P-b -P-u ${PROJECT_SOURCE_DIR}/vuverorov.1
                    | sed "s/$/\\r/" > ${generated}/vuverorov.txt
            DEPENDS ${PROJECT_SOURCE_DIR}/vuverorov.1 VERBATIM)
        add_custom_target(vuverorov_manual_text ALL DEPENDS ${generated}/vuverorov.txt)
        install(FILES ${generated}/vuverorov.txt DESTINATION .)
    else()
        message(STATUS "groff not found: the zip has no manual page")
    endif()
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME vuverorov-${PROJECT_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
    include(GNUInstallDirs)
    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/vuverorov)
    install(TARGETS vuverorov RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES README.md docs/vuverorov-output.schema.json DESTINATION ${doc_dir})
    install(FILES packaging/copyright DESTINATION ${doc_dir})
    install(FILES completion/vuverorov.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME vuverorov)
    # zsh reads the completions of the system's packages from vendor-completions and local
    # ones from site-functions: the directory follows the prefix of the install (/usr for
    # the package), which is known only when it runs.
    install(CODE "
        if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
            set(vuv_zsh_dir vendor-completions)
        else()
            set(vuv_zsh_dir site-functions)
        endif()
        file(INSTALL \"${PROJECT_SOURCE_DIR}/completion/_vuverorov\"
             DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${vuv_zsh_dir}\")")

    # The manual page and the changelog compressed as Debian wants them (gzip -9n: no name
    # and time in the file, the same bytes from each build).
    set(changelog ${generated}/changelog)
    add_custom_command(OUTPUT ${changelog}
        COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/debian-changelog.sh
                ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${VUV_PACKAGE_MAINTAINER} ${PROJECT_VERSION}
                > ${changelog}
        DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/packaging/debian-changelog.sh
        VERBATIM)
    set(compressed)
    foreach(source ${PROJECT_SOURCE_DIR}/vuverorov.1 ${changelog})
        get_filename_component(name ${source} NAME)
        if(VUV_GZIP)
            add_custom_command(OUTPUT ${generated}/${name}.gz
                COMMAND ${VUV_GZIP} -9n -c ${source} > ${generated}/${name}.gz
                DEPENDS ${source} VERBATIM)
            list(APPEND compressed ${generated}/${name}.gz)
        else()
            list(APPEND compressed ${source})
        endif()
    endforeach()
    add_custom_target(vuverorov_docs ALL DEPENDS ${compressed})
    list(GET compressed 0 manual)
    list(GET compressed 1 changelog)
    install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${changelog} DESTINATION ${doc_dir})

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The dependencies are those of the libraries the program is linked with.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION ${VUV_DESCRIPTION})
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VUV_PACKAGE_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

set(CPACK_PACKAGE_NAME vuverorov)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VUV_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${VUV_SUMMARY})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/COPYING)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
