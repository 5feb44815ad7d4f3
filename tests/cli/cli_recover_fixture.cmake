# quillmere-cli recover end to end: `recover SOURCE --all-intact --to OUT` must write every deleted file
# that the manifest grades intact, each with the manifest's SHA-256 and the outcome "complete", and
# nothing else.
#
# Run by CTest: cmake -D CLI=... -D SOURCE=... -D MANIFEST=... -D WORK=... -D OUT=... [-D EMULATOR=...]
#               [-D BEST_EFFORT=1] -P this file
# SOURCE is an image file or a drive letter; OUT is WORK as the program names it (under Wine, its Z: path).
cmake_minimum_required(VERSION 3.25)

foreach(required CLI SOURCE MANIFEST WORK OUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "cli_recover_fixture.cmake needs -D ${required}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")

# The manifest's intact deleted files, keyed by folder and name.
file(STRINGS "${MANIFEST}" lines ENCODING UTF-8)
list(POP_FRONT lines)
set(expected 0)
foreach(line IN LISTS lines)
  # Folders keep their backslashes as slashes: a folder "\" before a cell separator would escape it.
  string(REPLACE "\\" "/" line "${line}")
  string(REPLACE "\t" ";" cells "${line}")
  list(GET cells 1 folder)
  list(GET cells 2 name)
  list(GET cells 3 is_dir)
  list(GET cells 4 deleted)
  list(GET cells 6 sha256)
  list(GET cells 7 status)
  # --all-intact leaves out the Zone.Identifier streams (tag zone-identifier), as the scan does.
  if(line MATCHES "\t[^\t]*zone-identifier[^\t]*$")
    continue()
  endif()
  if(deleted STREQUAL "1" AND is_dir STREQUAL "0" AND status STREQUAL "intact")
    string(MD5 key "${folder}/${name}")
    set(sha_${key} "${sha256}")
    math(EXPR expected "${expected} + 1")
  endif()
endforeach()

execute_process(COMMAND ${EMULATOR} "${CLI}" scan --format json "${SOURCE}"
                OUTPUT_VARIABLE json ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quillmere-cli scan exited with ${status}: ${errors}")
endif()
string(JSON json_entries LENGTH "${json}" entries)
# The scan writes each entry on a line of its own (a line break inside a name is written escaped), so each
# line is parsed alone: looking entries up in the whole text parses all of it once per entry, which takes
# minutes on a volume with thousands of deleted files. Brackets and semicolons are set aside while the
# text is a CMake list, where they would split or join its items.
string(REPLACE ";" "@semicolon@" json "${json}")
string(REPLACE "[" "@open@" json "${json}")
string(REPLACE "]" "@close@" json "${json}")
string(REPLACE "\n" ";" json_lines "${json}")
set(listed 0)
foreach(json_line IN LISTS json_lines)
  if(NOT json_line MATCHES "^{\"name\":")
    continue()
  endif()
  string(REGEX REPLACE "(@close@)?,$" "" json_line "${json_line}")
  string(REPLACE "@semicolon@" ";" json_line "${json_line}")
  string(REPLACE "@open@" "[" json_line "${json_line}")
  string(REPLACE "@close@" "]" json_line "${json_line}")
  string(JSON ref GET "${json_line}" ref)
  string(JSON folder GET "${json_line}" folder)
  string(JSON name GET "${json_line}" name)
  string(MD5 ref_key "${ref}")
  string(REPLACE "\\" "/" folder "${folder}")
  set(entry_${ref_key} "${folder}/${name}")
  math(EXPR listed "${listed} + 1")
endforeach()
if(NOT listed EQUAL json_entries)
  message(FATAL_ERROR "read ${listed} entry lines from the scan, which lists ${json_entries} entries")
endif()

execute_process(COMMAND ${EMULATOR} "${CLI}" recover "${SOURCE}" --all-intact --to "${OUT}"
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quillmere-cli recover exited with ${status}: ${errors}\n${output}")
endif()

string(REPLACE "\r" "" output "${output}")
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" results "${output}")
set(checked 0)
foreach(result IN LISTS results)
  if(result STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${result}")
  list(GET fields 0 ref)
  list(GET fields 1 outcome)
  list(GET fields 2 written)
  string(MD5 ref_key "${ref}")
  set(entry "${entry_${ref_key}}")
  string(MD5 key "${entry}")
  if(NOT DEFINED sha_${key})
    message(FATAL_ERROR "recover wrote ${ref} (${entry}), which the manifest does not grade intact")
  endif()
  # FAT32 and exFAT recover a file assumed to be in one piece, or found through a chain the delete left,
  # as "best effort" with the reason; its bytes must still be the file's own.
  if(NOT outcome STREQUAL "complete" AND NOT (BEST_EFFORT AND outcome STREQUAL "best effort"))
    message(FATAL_ERROR "${entry} was recovered as '${outcome}': ${result}")
  endif()
  # A Windows path on Wine's drive Z: is the Linux path below /.
  if(written MATCHES "^[Zz]:\\\\")
    string(SUBSTRING "${written}" 2 -1 written)
    string(REPLACE "\\" "/" written "${written}")
  endif()
  file(SHA256 "${written}" digest)
  if(NOT digest STREQUAL sha_${key})
    message(FATAL_ERROR "${entry} recovered as ${written} has SHA-256 ${digest}, the manifest ${sha_${key}}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(NOT checked EQUAL expected)
  message(FATAL_ERROR "recover wrote ${checked} files; the manifest grades ${expected} deleted files intact")
endif()
file(GLOB leftovers "${WORK}/*.part")
if(leftovers)
  message(FATAL_ERROR "temporary files were left behind: ${leftovers}")
endif()
message(STATUS "quillmere-cli recovered all ${checked} intact files of ${SOURCE} byte for byte")
