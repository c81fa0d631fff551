# The resources that the program serves and shows: on Windows a .rc compiled by windres, on POSIX the
# same files embedded as byte arrays.
set(SORVANE_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/resources)
set(SORVANE_RESOURCE_FILES
  ${SORVANE_RESOURCE_DIR}/download.html
  ${SORVANE_RESOURCE_DIR}/Sorvane.jam
  ${SORVANE_RESOURCE_DIR}/Sorvane.jar
  ${SORVANE_RESOURCE_DIR}/strings.rc
  ${SORVANE_RESOURCE_DIR}/resource_ids.h
)
# The Windows program's own pictures, dialogs and manifest, and the sources of its help file.
set(SORVANE_WINDOWS_RESOURCE_FILES
  ${SORVANE_RESOURCE_DIR}/program.rc
  ${SORVANE_RESOURCE_DIR}/sorvane.ico
  ${SORVANE_RESOURCE_DIR}/stopped.ico
  ${SORVANE_RESOURCE_DIR}/logo.bmp
  ${SORVANE_RESOURCE_DIR}/sorvane.manifest.in
  ${SORVANE_RESOURCE_DIR}/version.h.in
)

# The version header carries the project's version number (the console host's --version reads it too).
set(SORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${SORVANE_RESOURCE_DIR}/version.h.in ${SORVANE_GENERATED_DIR}/sorvane_version.h @ONLY)

# The page at /web/: assembled from resources/web/ with the QR code library into one file, with the
# Content-Security-Policy that its answer carries.
set(SORVANE_WEB_DIR ${CMAKE_BINARY_DIR}/generated/web)
set(SORVANE_WEB_FILES ${SORVANE_WEB_DIR}/web.html ${SORVANE_WEB_DIR}/web.policy)
# The page's own libraries come from npm (resources/web/package-lock.json).
foreach(package @noble/ciphers @noble/hashes)
  if(NOT EXISTS ${SORVANE_RESOURCE_DIR}/web/node_modules/${package}/package.json)
    message(FATAL_ERROR "The page's library ${package} is not installed: run scripts/setup.sh (it runs npm ci in resources/web).")
  endif()
endforeach()
find_program(SORVANE_ESBUILD esbuild REQUIRED)
find_program(SORVANE_BUILD_PYTHON3 python3 REQUIRED)
find_file(SORVANE_QRCODE_JS qrcode.js PATHS /usr/share/nodejs/qrcode-generator /usr/share/javascript/qrcode-generator
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(GLOB SORVANE_WEB_SOURCES CONFIGURE_DEPENDS ${SORVANE_RESOURCE_DIR}/web/*.js ${SORVANE_RESOURCE_DIR}/web/*.html
     ${SORVANE_RESOURCE_DIR}/web/*.css ${SORVANE_RESOURCE_DIR}/web/*.py ${SORVANE_RESOURCE_DIR}/web/*.json)
add_custom_command(
  OUTPUT ${SORVANE_WEB_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SORVANE_WEB_DIR}
  COMMAND ${SORVANE_BUILD_PYTHON3} ${SORVANE_RESOURCE_DIR}/web/build_page.py ${SORVANE_ESBUILD} ${SORVANE_QRCODE_JS}
          ${SORVANE_RESOURCE_DIR}/web ${SORVANE_WEB_DIR}/web.html ${SORVANE_WEB_DIR}/web.policy
  DEPENDS ${SORVANE_WEB_SOURCES} ${SORVANE_QRCODE_JS}
  COMMENT "Assembling the page at /web/"
  VERBATIM)
add_custom_target(sorvane_web_page DEPENDS ${SORVANE_WEB_FILES})

if(WIN32)
  enable_language(RC)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
  # The manifest carries the project's version number too.
  configure_file(${SORVANE_RESOURCE_DIR}/sorvane.manifest.in ${SORVANE_GENERATED_DIR}/sorvane.manifest @ONLY)
  # Adds the program's resources to a Windows executable.
  function(sorvane_add_resources target)
    target_sources(${target} PRIVATE ${SORVANE_RESOURCE_DIR}/sorvane.rc)
    target_include_directories(${target} PRIVATE ${SORVANE_GENERATED_DIR})
    set_source_files_properties(${SORVANE_RESOURCE_DIR}/sorvane.rc PROPERTIES OBJECT_DEPENDS
                                "${SORVANE_RESOURCE_FILES};${SORVANE_WINDOWS_RESOURCE_FILES};${SORVANE_WEB_FILES}")
    # windres finds the assembled page in the build tree.
    target_include_directories(${target} PRIVATE ${SORVANE_WEB_DIR})
    add_dependencies(${target} sorvane_web_page)
  endfunction()
  # Compiles the help file from its HTML sources (converted to CP932) with chmcmd.
  function(sorvane_add_help output)
    find_program(SORVANE_CHMCMD chmcmd REQUIRED)
    find_program(SORVANE_PYTHON3 python3 REQUIRED)
    file(GLOB help_sources CONFIGURE_DEPENDS ${SORVANE_RESOURCE_DIR}/help/*)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${SORVANE_PYTHON3} ${SORVANE_RESOURCE_DIR}/help/build_help.py ${SORVANE_CHMCMD}
              ${SORVANE_RESOURCE_DIR}/help ${CMAKE_CURRENT_BINARY_DIR}/help ${output}
      DEPENDS ${help_sources}
      COMMENT "Compiling the help file"
      VERBATIM)
    add_custom_target(sorvane_help ALL DEPENDS ${output})
  endfunction()
else()
  function(sorvane_add_resources target)
  endfunction()
  function(sorvane_embed_resources output)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DRESOURCE_DIR=${SORVANE_RESOURCE_DIR} -DWEB_DIR=${SORVANE_WEB_DIR} -DOUTPUT=${output}
              -P ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
      DEPENDS ${SORVANE_RESOURCE_FILES} ${SORVANE_WEB_FILES} ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
      COMMENT "Embedding resources"
      VERBATIM)
  endfunction()
endif()
