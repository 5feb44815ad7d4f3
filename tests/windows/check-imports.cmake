# Fails unless every given Windows program imports only DLLs that every Windows 10/11 has: the programs
# ship as single files, with no runtime DLL beside them.
#   cmake -DOBJDUMP=... -DPROGRAMS="a.exe;b.exe" -P check-imports.cmake
cmake_minimum_required(VERSION 3.25)

set(SYSTEM_DLLS
    advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll mpr.dll msvcrt.dll ntdll.dll
    ole32.dll oleaut32.dll shcore.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll)

foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${program}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
  if(NOT imports)
    message(FATAL_ERROR "${program}: no imports found; is it a Windows program?")
  endif()
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST SYSTEM_DLLS AND NOT dll MATCHES "^api-ms-win-")
      message(FATAL_ERROR "${program} needs ${dll}, which is not part of Windows: link it statically")
    endif()
    message(STATUS "${program}: ${dll}")
  endforeach()
endforeach()
