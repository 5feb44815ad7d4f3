# Writes what `quillmere-cli scan IMAGE --format csv` lists into OUT: the window tests compare the
# window's rows with it.  cmake "-DRUN=emulator;args" -DCLI=... -DIMAGE=... -DOUT=... -P cli-listing.cmake
execute_process(COMMAND ${RUN} ${CLI} scan ${IMAGE} --format csv
                OUTPUT_FILE ${OUT} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quillmere-cli scan ${IMAGE} failed (${status}): ${errors}")
endif()
