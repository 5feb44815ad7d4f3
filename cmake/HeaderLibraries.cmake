# Header-only libraries from Debian packages (CLI11 from libcli11-dev, nlohmann/json from
# nlohmann-json3-dev). Their headers sit in /usr/include beside the Linux system headers, which the
# Windows cross build must never see, so each library's own folder is copied into the build tree and
# only that copy is put on the include path, for both builds alike.
function(quillmere_header_library target folder package)
  set(found "")
  foreach(root IN ITEMS /usr/include /usr/local/include)
    if(EXISTS "${root}/${folder}")
      set(found "${root}/${folder}")
      break()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "${folder}/ headers not found: install the Debian package ${package} "
                        "(scripts/setup.sh).")
  endif()
  set(copy "${CMAKE_BINARY_DIR}/header-libraries")
  file(COPY "${found}" DESTINATION "${copy}")
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE "${copy}")
endfunction()

quillmere_header_library(cli11 CLI libcli11-dev)
quillmere_header_library(nlohmann_json nlohmann nlohmann-json3-dev)
