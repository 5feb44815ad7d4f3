# Scans one volume twice with quillmere-cli.exe under Wine, once through its drive letter (the raw
# volume device) and once as the image file behind that letter, and fails unless both succeed and list
# exactly the same entries.
#   cmake -DRUN="wine-run.sh;PREFIX" -DCLI=quillmere-cli.exe -DDRIVE=F: -DIMAGE=Z:/.../f.img
#         [-DMIN_ENTRIES=N] -P compare-scans.cmake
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
