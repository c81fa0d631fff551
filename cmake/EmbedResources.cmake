# Writes a C++ file with the served package and the string table, for the POSIX build.
# Inputs: RESOURCE_DIR, WEB_DIR (the assembled page at /web/), OUTPUT.

function(append_bytes variable file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" hex "${hex}")
  set(${variable} "${hex}" PARENT_SCOPE)
endfunction()

set(content "// Generated from resources/ at build time; do not edit.\n#include \"platform/embedded.h\"\n#include \"resources/resource_ids.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
# Each entry: the file, its name and its type as sorvane.rc gives them (an ID or a name of resource_ids.h).
foreach(entry "${RESOURCE_DIR}/download.html;D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_DOWNLOAD_PAGE);D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_TYPEID_HTML)"
              "${RESOURCE_DIR}/Sorvane.jam;D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_DESCRIPTOR);D_PCHAR_RESOURCE_NAME(D_RESOURCE_TYPENAME_APPLICATION)"
              "${RESOURCE_DIR}/Sorvane.jar;D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_ARCHIVE);D_PCHAR_RESOURCE_NAME(D_RESOURCE_TYPENAME_APPLICATION)"
              "${WEB_DIR}/web.html;D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_WEB_PAGE);D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_TYPEID_HTML)"
              "${WEB_DIR}/web.policy;D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_DATAID_WEB_POLICY);D_PCHAR_RESOURCE_NUMBER(D_INT_RESOURCE_TYPEID_RCDATA)")
  list(GET entry 0 file)
  list(GET entry 1 name)
  list(GET entry 2 type)
  append_bytes(bytes ${file})
  file(SIZE ${file} size)
  string(APPEND content "const unsigned char ucharResource${index}[] = {\n${bytes}\n};\n")
  string(APPEND table "    {${name}, ${type}, ucharResource${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND content "}  // namespace\n\nconst Platform_EmbeddedResource structPlatformEmbeddedResources[] = {\n${table}};\n")
string(APPEND content "const size_t sizePlatformEmbeddedResources = ${index};\n\n")

# The string table: the lines `ID, "text"` of strings.rc, whose IDs are macros of resource_ids.h and whose
# escapes mean the same in C++.
file(STRINGS ${RESOURCE_DIR}/strings.rc lines ENCODING UTF-8)
set(strings "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*([A-Z0-9_]+)[ \t]*,[ \t]*(\".*\")[ \t]*$")
    string(APPEND strings "    {${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}},\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
string(APPEND content "const Platform_EmbeddedString structPlatformEmbeddedStrings[] = {\n${strings}};\n")
string(APPEND content "const size_t sizePlatformEmbeddedStrings = ${count};\n")
file(WRITE ${OUTPUT}.tmp "${content}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
