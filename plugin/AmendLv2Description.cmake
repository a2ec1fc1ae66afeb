# Amends the dsp.ttl that JUCE's LV2 helper writes: the plug-in's class, and its maintainer's
# e-mail address as a mailto: IRI. Run with cmake -DTTL_FILE=... -DPLUGIN_CLASS=... -DEMAIL=... -P.
# Running it twice changes nothing more.
file(READ "${TTL_FILE}" ttl)

# The plug-in's own subject is the one that carries doap:name; it is typed "a lv2:Plugin ;".
string(REPLACE "\ta lv2:Plugin ;\n\tdoap:name" "\ta lv2:Plugin , ${PLUGIN_CLASS} ;\n\tdoap:name" ttl "${ttl}")

if(NOT EMAIL STREQUAL "")
    string(REPLACE "foaf:mbox <${EMAIL}> ;" "foaf:mbox <mailto:${EMAIL}> ;" ttl "${ttl}")
else()
    string(REPLACE "\t\tfoaf:mbox <> ;\n" "" ttl "${ttl}")
endif()

if(NOT ttl MATCHES "${PLUGIN_CLASS}")
    message(FATAL_ERROR "${TTL_FILE}: the plug-in's class could not be set; JUCE's description has changed")
endif()

file(WRITE "${TTL_FILE}" "${ttl}")
