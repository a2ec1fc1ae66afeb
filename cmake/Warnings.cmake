# Warning sets for project code.
#
# Code that includes JUCE uses JUCE's own recommended set (juce::juce_recommended_warning_flags).
# The JUCE-free engine uses the same GNU/Clang set plus conversion warnings, which JUCE's
# headers would not survive but plain DSP code should.
add_library(lumo_engine_warnings INTERFACE)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(lumo_engine_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wstrict-aliasing -Wuninitialized
        -Wunused-parameter -Wsign-compare -Wsign-conversion -Wunreachable-code
        -Wcast-align -Wno-implicit-fallthrough -Wswitch-enum -Wredundant-decls
        -Wshadow -Wconversion -Wfloat-conversion -Wdouble-promotion
        -Woverloaded-virtual -Wreorder -Wzero-as-null-pointer-constant)
endif()
