# cmake -D COMPILE_COMMANDS=<build>/compile_commands.json -P CheckAssertionFlags.cmake
# Fails if any compile command defines NDEBUG or _NDEBUG, or, where it compiles against JUCE, lacks
# JUCE_LOG_ASSERTIONS=1.
file(STRINGS "${COMPILE_COMMANDS}" commands REGEX "\"command\":")
list(LENGTH commands count)
if(count EQUAL 0)
    message(FATAL_ERROR "no compile commands in ${COMPILE_COMMANDS}")
endif()

set(bad "")
foreach(command IN LISTS commands)
    string(REGEX MATCH "-o [^ ]+" object "${command}")
    if(command MATCHES "-D_?NDEBUG([= ]|$)")
        list(APPEND bad "defines NDEBUG: ${object}")
    elseif(NOT command MATCHES "-DJUCE_LOG_ASSERTIONS=1")
        list(APPEND bad "lacks JUCE_LOG_ASSERTIONS=1: ${object}")
    endif()
endforeach()

if(bad)
    list(LENGTH bad bad_count)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "${bad_count} of ${count} compile commands compile assertions out:\n  ${text}")
endif()
message(STATUS "all ${count} compile commands keep assertions on")
