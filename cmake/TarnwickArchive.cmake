# tarnwick_archive(GENERATOR SYSTEM PRELUDE): the release archive's cpack
# settings, shared by the Linux and the Windows package. The archive is named
# tarnwick-VERSION-SYSTEM-PROCESSOR; PRELUDE is CMake code cpack runs before
# it packs. A build that allows core dumps is never packed.
macro(tarnwick_archive generator system prelude)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/cpackproject.cmake "${prelude}")
    if(TARNWICK_DEVELOPER_DUMPABLE)
        file(APPEND ${CMAKE_CURRENT_BINARY_DIR}/cpackproject.cmake
            "message(FATAL_ERROR \"A TARNWICK_DEVELOPER_DUMPABLE build is not shipped\")\n")
    endif()
    set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpackproject.cmake)
    set(CPACK_GENERATOR ${generator})
    set(CPACK_PACKAGE_NAME tarnwick)
    set(CPACK_PACKAGE_VENDOR "${TARNWICK_PUBLISHER_DOMAIN}")
    set(CPACK_PACKAGE_FILE_NAME "tarnwick-${PROJECT_VERSION}-${system}-${CMAKE_SYSTEM_PROCESSOR}")
    set(CPACK_STRIP_FILES ON)
endmacro()
