# lumo_add_test(): one GoogleTest executable, registered with CTest.
#
#   lumo_add_test(NAME [JUCE]
#       SOURCES a.cpp b.cpp ...
#       [LIBRARIES lib ...]        linked privately (the test main, the code under test, warnings)
#       [INCLUDES dir ...]         private include directories
#       [DEFINITIONS DEF=1 ...]    private compile definitions
#       [DEPENDS target ...]       targets the test runs as programs or loads, built first)
#
# JUCE: the test uses JUCE; a JUCE assertion that fires then fails the running test
# (tests/support/JuceAssertions.h). Every test knows the project's version as LUMO_VERSION and
# runs headless: DISPLAY points at a display that does not exist, so no test reaches a real one
# by accident.
include(GoogleTest)

function(lumo_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "JUCE" "" "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS;DEPENDS")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_SOURCES)
        message(FATAL_ERROR "lumo_add_test(${name}): SOURCES required; unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
    endif()

    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    if(arg_JUCE)
        target_link_libraries(${name} PRIVATE lumo_juce_assertion_guard)
    endif()
    if(arg_INCLUDES)
        target_include_directories(${name} PRIVATE ${arg_INCLUDES})
    endif()
    target_link_libraries(${name} PRIVATE lumo_version)
    if(arg_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    endif()
    if(arg_DEPENDS)
        add_dependencies(${name} ${arg_DEPENDS})
    endif()

    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "DISPLAY=:9999")
endfunction()
