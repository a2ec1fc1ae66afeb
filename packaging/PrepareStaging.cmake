# Run by CPack once the package's files are staged: strips every ELF file as Debian packages
# ship them (no debugging symbols, no .comment or .note sections) and takes the executable bit
# off the plug-in modules, which are shared objects that hosts load, not programs.
find_program(strip_program NAMES strip REQUIRED)

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()

    if(file MATCHES "\\.so$")
        execute_process(COMMAND "${strip_program}" --strip-unneeded --remove-section=.comment --remove-section=.note "${file}"
                        COMMAND_ERROR_IS_FATAL ANY)
        file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    else()
        execute_process(COMMAND "${strip_program}" --remove-section=.comment --remove-section=.note "${file}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
