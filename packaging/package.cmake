# Makes the Windows download: OUTPUT/quillmere-VERSION-win64.zip, holding the folder
# quillmere-VERSION-win64 with both programs, a README for Windows users, the licence, the notices of the
# libraries compiled in and SHA256SUMS.txt; and beside the zip, its own checksum in a .sha256 file.
#
#   cmake -D VERSION=1.1.0 -D WINDOW=quillmere.exe -D CLI=quillmere-cli.exe -D OUTPUT=dist -P package.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required VERSION WINDOW CLI OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "package.cmake needs -D ${required}=...")
  endif()
endforeach()
foreach(program IN ITEMS "${WINDOW}" "${CLI}")
  if(NOT EXISTS "${program}")
    message(FATAL_ERROR "${program} does not exist: build the windows-dist preset first")
  endif()
endforeach()

get_filename_component(source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(name "quillmere-${VERSION}-win64")
set(zip "${OUTPUT}/${name}.zip")
set(staging "${OUTPUT}/${name}")

# Start from nothing, so that no file of an earlier run slips into the zip.
file(REMOVE_RECURSE "${staging}" "${zip}" "${zip}.sha256")
file(MAKE_DIRECTORY "${staging}")
file(COPY_FILE "${WINDOW}" "${staging}/quillmere.exe")
file(COPY_FILE "${CLI}" "${staging}/quillmere-cli.exe")
# Texts with Windows line ends, for Notepad and friends.
configure_file("${source}/packaging/README-Windows.txt" "${staging}/README.txt" @ONLY NEWLINE_STYLE CRLF)
configure_file("${source}/LICENSE" "${staging}/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)
configure_file("${source}/packaging/THIRD-PARTY-NOTICES.txt" "${staging}/THIRD-PARTY-NOTICES.txt" @ONLY
               NEWLINE_STYLE CRLF)

# One "HASH *NAME" line per file, the form `sha256sum -c` reads.
set(files quillmere.exe quillmere-cli.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${staging}/${file}" hash)
  string(APPEND sums "${hash} *${file}\n")
endforeach()
file(WRITE "${staging}/SHA256SUMS.txt" "${sums}")

# The zip is written under a temporary name and renamed, so that a failed run leaves no zip that looks
# whole; the files inside carry one fixed time, so that the same programs give the same zip.
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}.tmp" --format=zip "--mtime=2026-01-01 00:00:00 UTC"
                        "${name}"
                WORKING_DIRECTORY "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${zip}.tmp")
  message(FATAL_ERROR "could not write ${zip}")
endif()
file(RENAME "${zip}.tmp" "${zip}")
file(SHA256 "${zip}" zip_hash)
file(WRITE "${zip}.sha256" "${zip_hash} *${name}.zip\n")
file(REMOVE_RECURSE "${staging}")
message(STATUS "${zip}")
message(STATUS "SHA-256 ${zip_hash}")
