# Amends the dsp.ttl that JUCE's LV2 helper writes: the plug-in's class, its maintainer's e-mail
# address as a mailto: IRI, and the Weight as a control input port (symbol "weight", after JUCE's
# ports, with the range and default of JUCE's description of the parameter) in place of the
# patch property JUCE declares, which Lv2Entry.cpp serves. Run with cmake -DTTL_FILE=...
# -DPLUGIN_CLASS=... -DEMAIL=... -P. Running it twice changes nothing more.
file(READ "${TTL_FILE}" ttl)

# The plug-in's own subject is the one that carries doap:name; it is typed "a lv2:Plugin ;".
string(REPLACE "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , ${PLUGIN_CLASS} ;\n\tdoap:name" ttl "${ttl}")

if(NOT EMAIL STREQUAL "")
    string(REPLACE "foaf:mbox <${EMAIL}> ;" "foaf:mbox <mailto:${EMAIL}> ;" ttl "${ttl}")
else()
    string(REPLACE "\t\tfoaf:mbox <> ;\n" "" ttl "${ttl}")
endif()

# The Weight's port. JUCE describes the parameter as plug:weight with its default, minimum and
# maximum; its ports end with the "enabled" port, the one with the highest index.
if(NOT ttl MATCHES "lv2:symbol \"weight\"")
    string(REGEX MATCH "plug:weight\n\ta lv2:Parameter ;\n\trdfs:label \"([^\"]*)\" ;\n\trdfs:range atom:Float ;\n\tlv2:default ([^ ]+) ;\n\tlv2:minimum ([^ ]+) ;\n\tlv2:maximum ([^ ]+) [.]" weight "${ttl}")
    if(NOT weight)
        message(FATAL_ERROR "${TTL_FILE}: no description of the weight parameter; JUCE's description has changed")
    endif()
    set(label "${CMAKE_MATCH_1}")
    set(default "${CMAKE_MATCH_2}")
    set(minimum "${CMAKE_MATCH_3}")
    set(maximum "${CMAKE_MATCH_4}")

    string(REGEX MATCHALL "lv2:index [0-9]+" indices "${ttl}")
    set(last -1)
    foreach(entry IN LISTS indices)
        string(REGEX REPLACE "lv2:index " "" index "${entry}")
        if(index GREATER last)
            set(last ${index})
        endif()
    endforeach()
    math(EXPR weight_index "${last} + 1")

    set(port "\t] , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index ${weight_index} ;\n\t\tlv2:symbol \"weight\" ;\n\t\tlv2:name \"${label}\" ;\n\t\tlv2:default ${default} ;\n\t\tlv2:minimum ${minimum} ;\n\t\tlv2:maximum ${maximum} ;\n\t] ;\n\topts:supportedOption")
    string(REPLACE "\t] ;\n\topts:supportedOption" "${port}" amended "${ttl}")
    string(REPLACE "\tpatch:writable\n\t\tplug:weight ;\n\tpatch:readable\n\t\tplug:weight ;\n" "" amended "${amended}")
    if(amended STREQUAL ttl OR amended MATCHES "patch:writable")
        message(FATAL_ERROR "${TTL_FILE}: the Weight's port could not be added; JUCE's description has changed")
    endif()
    set(ttl "${amended}")
endif()

if(NOT ttl MATCHES "${PLUGIN_CLASS}")
    message(FATAL_ERROR "${TTL_FILE}: the plug-in's class could not be set; JUCE's description has changed")
endif()

file(WRITE "${TTL_FILE}" "${ttl}")
