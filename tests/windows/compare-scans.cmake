# Scans one volume twice with quillmere-cli.exe under Wine, once through its drive letter (the raw
# volume device) and once as the image file behind that letter, and fails unless both succeed and list
# exactly the same entries. With a manifest, every "intact" file is then written out through the drive
# with `cat` and its SHA-256 must be the manifest's: data reads go through the device too, and standard
# output must carry the bytes unchanged.
#   cmake -DRUN="wine-run.sh;PREFIX" -DCLI=quillmere-cli.exe -DDRIVE=F: -DIMAGE=Z:/.../f.img
#         [-DMIN_ENTRIES=N] [-DMANIFEST=/.../f.img.manifest.tsv] -DWORK=/tmp/dir -P compare-scans.cmake
cmake_minimum_required(VERSION 3.25)

function(scan target out)
  execute_process(COMMAND ${RUN} ${CLI} scan ${target} --format csv
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "quillmere-cli scan ${target} failed (${status}):\n${errors}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

scan(${DRIVE} through_drive)
scan(${IMAGE} through_image)
if(NOT through_drive STREQUAL through_image)
  message(FATAL_ERROR "The drive ${DRIVE} and its image ${IMAGE} list different entries.\n"
                      "Through the drive:\n${through_drive}\nThrough the image:\n${through_image}")
endif()

# One header row, then one row per entry.
string(REGEX MATCHALL "\n" rows "${through_image}")
list(LENGTH rows row_count)
math(EXPR entries "${row_count} - 1")
if(DEFINED MIN_ENTRIES AND entries LESS MIN_ENTRIES)
  message(FATAL_ERROR "${IMAGE} lists ${entries} entries, expected at least ${MIN_ENTRIES}:\n${through_image}")
endif()
message(STATUS "${DRIVE} and ${IMAGE} both list the same ${entries} entries")

if(NOT DEFINED MANIFEST)
  return()
endif()
file(READ ${MANIFEST} manifest)
set(manifest "\n${manifest}")
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "\r" "" lines "${through_drive}")
string(REPLACE "\n" ";" lines "${lines}")
set(checked 0)
foreach(line IN LISTS lines)
  # name,folder,size_bytes,modified,status,file_system,ref,is_dir,notes (rows with quoted fields are skipped)
  if(NOT line MATCHES "^([^,\"]+),([^,\"]+),[0-9]+,[^,]*,intact,[^,]*,([a-z]+:[0-9:]+),false,")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(folder "${CMAKE_MATCH_2}")
  set(ref "${CMAKE_MATCH_3}")
  # The manifest's rows of deleted files of this folder and name: path, folder, name, is_dir 0, deleted 1,
  # size, sha256, ... (a name can have been deleted more than once).
  set(expected)
  set(rest "${manifest}")
  while(TRUE)
    string(FIND "${rest}" "\t${folder}\t${name}\t0\t1\t" at)
    if(at EQUAL -1)
      break()
    endif()
    string(SUBSTRING "${rest}" ${at} -1 rest)
    if(rest MATCHES "^\t[^\t]*\t[^\t]*\t0\t1\t[0-9]+\t([0-9a-f]+)\t")
      list(APPEND expected ${CMAKE_MATCH_1})
    endif()
    string(SUBSTRING "${rest}" 1 -1 rest)
  endwhile()
  if(NOT expected)
    message(FATAL_ERROR "${folder}\\${name} (${ref}) is listed as intact but ${MANIFEST} has no SHA-256 for it")
  endif()
  set(written ${WORK}/entry.bin)
  execute_process(COMMAND ${RUN} ${CLI} cat ${DRIVE} ${ref} OUTPUT_FILE ${written} ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "quillmere-cli cat ${DRIVE} ${ref} (${folder}\\${name}) failed (${status}):\n${errors}")
  endif()
  file(SHA256 ${written} actual)
  if(NOT actual IN_LIST expected)
    message(FATAL_ERROR "cat ${DRIVE} ${ref} wrote ${folder}\\${name} with SHA-256 ${actual}; "
                        "the manifest says ${expected}")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no intact file of ${IMAGE} could be checked against ${MANIFEST}")
endif()
message(STATUS "${checked} intact files read through ${DRIVE} match the manifest")
