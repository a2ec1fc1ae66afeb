# LUMO_ASSERTIONS: assert() and JUCE's jassert stay on in optimised builds, in every target.
#
# Three things turn them off in a non-Debug build, and each is undone here:
# - CMake's Release and RelWithDebInfo flags define NDEBUG;
# - every JUCE module, format wrapper and juce_add_plugin target adds NDEBUG=1 _NDEBUG=1 through
#   its interface compile definitions, which reach everything that links them;
# - on Linux JUCE compiles jassert in only with _DEBUG or JUCE_LOG_ASSERTIONS. The latter keeps
#   the optimised build otherwise as it is (no leak detector, no DBG output) and logs a failed
#   assertion, with its file and line, through juce::Logger (stderr unless a logger is set; the
#   tests set one that fails the running test).

if(LUMO_ASSERTIONS)
    foreach(flags_var CMAKE_C_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELEASE
                      CMAKE_C_FLAGS_RELWITHDEBINFO CMAKE_CXX_FLAGS_RELWITHDEBINFO
                      CMAKE_C_FLAGS_MINSIZEREL CMAKE_CXX_FLAGS_MINSIZEREL)
        string(REPLACE "-DNDEBUG" "" ${flags_var} "${${flags_var}}")
    endforeach()
    add_compile_definitions(JUCE_LOG_ASSERTIONS=1)
endif()

# JUCE's definition, as it stands in a target's properties, and what replaces it: the Debug half
# only.
set(lumo_juce_build_type_defs "$<IF:$<CONFIG:DEBUG>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>")
set(lumo_juce_debug_defs "$<$<CONFIG:DEBUG>:DEBUG=1;_DEBUG=1>")

# Strips JUCE's NDEBUG from every target defined in `dir` and below. Call it at the end of the
# top-level CMakeLists.txt, once every target exists.
function(lumo_keep_assertions_in dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        foreach(property INTERFACE_COMPILE_DEFINITIONS COMPILE_DEFINITIONS)
            get_property(defs TARGET ${target} PROPERTY ${property})
            string(FIND "${defs}" "${lumo_juce_build_type_defs}" at)
            if(at GREATER_EQUAL 0)
                string(REPLACE "${lumo_juce_build_type_defs}" "${lumo_juce_debug_defs}" defs "${defs}")
                set_property(TARGET ${target} PROPERTY ${property} "${defs}")
            endif()
        endforeach()
    endforeach()

    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        lumo_keep_assertions_in("${subdir}")
    endforeach()
endfunction()
