# The Windows download as a user gets it: the zip that scripts/package.sh makes is unpacked into an empty
# folder, its checksums hold, and quillmere-cli.exe run from there, in a Wine prefix made for this test
# alone, says its version and scans the sample image.
#
# Run by CTest: cmake -D VERSION=... -D WINDOW=... -D CLI=... -D WINE_RUN=... -D IMAGE=... -D MANIFEST=...
#               -D WORK=... -P download.cmake
cmake_minimum_required(VERSION 3.25)

foreach(required VERSION WINDOW CLI WINE_RUN IMAGE MANIFEST WORK)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "download.cmake needs -D ${required}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/dist" "${WORK}/unpacked")
execute_process(COMMAND "${CMAKE_COMMAND}" -D "VERSION=${VERSION}" -D "WINDOW=${WINDOW}" -D "CLI=${CLI}"
                        -D "OUTPUT=${WORK}/dist" -P "${CMAKE_CURRENT_LIST_DIR}/../../packaging/package.cmake"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packaging/package.cmake failed")
endif()

set(name "quillmere-${VERSION}-win64")
set(zip "${WORK}/dist/${name}.zip")
file(READ "${zip}.sha256" published)
file(SHA256 "${zip}" zip_hash)
if(NOT published STREQUAL "${zip_hash} *${name}.zip\n")
  message(FATAL_ERROR "${name}.zip.sha256 says '${published}', the zip's hash is ${zip_hash}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zip}" WORKING_DIRECTORY "${WORK}/unpacked"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not unpack ${zip}")
endif()
set(folder "${WORK}/unpacked/${name}")
file(GLOB shipped RELATIVE "${folder}" "${folder}/*")
list(SORT shipped)
set(expected LICENSE.txt README.txt SHA256SUMS.txt THIRD-PARTY-NOTICES.txt quillmere-cli.exe quillmere.exe)
if(NOT shipped STREQUAL expected)
  message(FATAL_ERROR "the zip holds '${shipped}', expected '${expected}'")
endif()

# Every "HASH *NAME" line of SHA256SUMS.txt holds, and it names every other file.
file(STRINGS "${folder}/SHA256SUMS.txt" sums)
set(summed "")
foreach(line IN LISTS sums)
  if(NOT line MATCHES "^([0-9a-f]+) \\*(.+)$")
    message(FATAL_ERROR "SHA256SUMS.txt has a malformed line: ${line}")
  endif()
  set(file "${CMAKE_MATCH_2}")
  set(hash "${CMAKE_MATCH_1}")
  file(SHA256 "${folder}/${file}" actual)
  if(NOT actual STREQUAL hash)
    message(FATAL_ERROR "SHA256SUMS.txt says ${hash} for ${file}, which hashes to ${actual}")
  endif()
  list(APPEND summed "${file}")
endforeach()
list(APPEND summed SHA256SUMS.txt)
list(SORT summed)
if(NOT summed STREQUAL expected)
  message(FATAL_ERROR "SHA256SUMS.txt covers '${summed}', the zip holds '${expected}'")
endif()
file(READ "${folder}/README.txt" readme)
# file(READ) drops carriage returns, so the line ends are looked for in the bytes.
file(READ "${folder}/README.txt" readme_bytes HEX)
if(NOT readme MATCHES "Quillmere ${VERSION} for Windows" OR NOT readme_bytes MATCHES "0d0a")
  message(FATAL_ERROR "README.txt lacks the version or Windows line ends")
endif()

# A fresh prefix: nothing of the build's own prefix (its drives, its runtime) may be what makes it work.
set(prefix "${WORK}/wine-prefix")
execute_process(COMMAND "${WINE_RUN}" "${prefix}" "${folder}/quillmere-cli.exe" --version
                OUTPUT_VARIABLE version_output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version_output MATCHES "^Quillmere ${VERSION}\r?\n$")
  message(FATAL_ERROR "quillmere-cli.exe --version exited with ${status} and printed '${version_output}' ${errors}")
endif()

execute_process(COMMAND "${WINE_RUN}" "${prefix}" "${folder}/quillmere-cli.exe" scan --format json "Z:${IMAGE}"
                OUTPUT_VARIABLE json ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quillmere-cli.exe scan exited with ${status}: ${errors}")
endif()
# The manifest's rows whose fifth column, "deleted", is 1.
file(STRINGS "${MANIFEST}" rows REGEX "^[^\t]*\t[^\t]*\t[^\t]*\t[^\t]*\t1\t")
list(LENGTH rows deleted)
string(JSON found GET "${json}" stats deleted_found)
if(NOT found EQUAL deleted)
  message(FATAL_ERROR "the unpacked quillmere-cli.exe finds ${found} deleted entries; the manifest deletes ${deleted}")
endif()

# The prefix's Wine server ends by itself; the prefix is not needed any more.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "WINEPREFIX=${prefix}" wineserver -k ERROR_QUIET)
file(REMOVE_RECURSE "${WORK}")
