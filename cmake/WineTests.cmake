# The Windows test programs of the cross build run under Wine, in a Wine prefix that belongs to this build
# tree alone (nothing is kept in the home folder). CTest starts every test program through the emulator.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING))
  return()
endif()

set(QUILLMERE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "The Wine prefix the Windows tests run in")
set(QUILLMERE_WINE_RUN "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUILLMERE_WINE wine)
  if(QUILLMERE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QUILLMERE_WINE_RUN};${QUILLMERE_WINE_PREFIX}")
  else()
    message(WARNING "wine was not found: the Windows programs build, but CTest cannot run them. "
                    "Run scripts/setup.sh --windows to install it.")
  endif()
endif()

# Absolute paths of the build machine as the Windows programs under Wine see them: Wine's drive Z: is
# the Linux root.
function(quillmere_wine_path out path)
  set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()
