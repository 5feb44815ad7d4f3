# The version shown by `--version` (VERSION in src/quillmere/contracts.hpp), the one in the Windows
# programs' version resources (the project's version here) and the one in their manifests must be the same.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../src/quillmere/contracts.hpp" quillmere_version_line
     REGEX "VERSION = \"[0-9.]+\"")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" quillmere_code_version "${quillmere_version_line}")
if(NOT quillmere_code_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "src/quillmere/contracts.hpp says version '${quillmere_code_version}' but CMakeLists.txt "
                      "says '${PROJECT_VERSION}': change both together.")
endif()

foreach(manifest IN ITEMS src/app/win32/quillmere.manifest src/cli/quillmere-cli.manifest)
  file(READ "${CMAKE_CURRENT_LIST_DIR}/../${manifest}" quillmere_manifest_text)
  if(NOT quillmere_manifest_text MATCHES "assemblyIdentity[^>]* version=\"${PROJECT_VERSION}\\.0\"")
    message(FATAL_ERROR "${manifest} does not carry version ${PROJECT_VERSION}.0: change it with CMakeLists.txt.")
  endif()
endforeach()

# quillmere_version_resource(TARGET DESCRIPTION): gives the Windows program TARGET a version resource with
# the product name, the project's version and DESCRIPTION as its file description.
function(quillmere_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(QUILLMERE_PROGRAM_NAME "${target}")
  set(QUILLMERE_FILE_DESCRIPTION "${description}")
  set(resource "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
  configure_file("${PROJECT_SOURCE_DIR}/src/version.rc.in" "${resource}" @ONLY)
  target_sources(${target} PRIVATE "${resource}")
endfunction()
