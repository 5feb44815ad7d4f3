# Tests of the Windows programs against Wine: the Win32 platform layer, and a real volume device made by
# pointing a drive letter of the tests' Wine prefix at an NTFS image.

quillmere_test(test_win32_platform LABEL windows
  SOURCES windows/test_win32_platform.cpp
  # A non-ASCII argument that must arrive as UTF-8; Wine converts the Linux command line with the locale.
  ARGS "Zürich-日本"
  ENVIRONMENT "LC_ALL=C.UTF-8")

# The thread-caching operator new and delete that every Windows program is linked with.
quillmere_test(test_thread_cache_heap LABEL windows SOURCES windows/test_thread_cache_heap.cpp)

set(QUILLMERE_WINE_DRIVES ${CMAKE_BINARY_DIR}/wine-drives)

# quillmere_wine_drive(SETUP LETTER IMAGE SOURCE): drive LETTER of the tests' Wine prefix stands for the
# volume image IMAGE, which the CTest fixture SETUP makes from SOURCE (see wine-drive-image.sh). The
# letters are linked by wine-run.sh from the list written at the end of this file.
function(quillmere_wine_drive setup letter image source)
  string(TOLOWER ${letter} lower)
  set_property(GLOBAL APPEND_STRING PROPERTY QUILLMERE_WINE_DRIVE_LIST "${lower}\t${image}\n")
  add_test(NAME ${setup}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/wine-drive-image.sh ${QUILLMERE_WINE_PREFIX} ${image} ${source})
  set_tests_properties(${setup} PROPERTIES LABELS windows FIXTURES_SETUP ${setup})
endfunction()

# The preview's picture decoder on the carving tests' sample pictures.
quillmere_wine_path(carve_samples_in_wine ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/carve)
quillmere_test(test_wine_pictures LABEL windows
  SOURCES windows/test_wine_pictures.cpp
  DEFINITIONS QUILLMERE_CARVE_SAMPLES="${carve_samples_in_wine}")

# Drive E: is an empty NTFS volume made afresh by mkntfs for each test run.
set(QUILLMERE_NTFS_DRIVE_IMAGE ${QUILLMERE_WINE_DRIVES}/e-ntfs.img)
quillmere_wine_drive(wine_drive_e E ${QUILLMERE_NTFS_DRIVE_IMAGE} mkntfs:8M)

quillmere_wine_path(ntfs_drive_image_in_wine ${QUILLMERE_NTFS_DRIVE_IMAGE})
quillmere_test(test_wine_raw_volume LABEL windows
  SOURCES windows/test_wine_raw_volume.cpp
  DEFINITIONS QUILLMERE_WINE_DRIVE_LETTER="E" QUILLMERE_WINE_DRIVE_IMAGE="${ntfs_drive_image_in_wine}"
  FIXTURES wine_drive_e)

# The disk queries against stand-ins of PowerShell, fsutil and manage-bde placed where the real tools live
# in the prefix's Windows folder.
add_executable(tool_standin windows/tool_standin.cpp)
target_link_libraries(tool_standin PRIVATE shell32)
add_test(NAME wine_tool_standins
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/install-tool-standins.sh ${QUILLMERE_WINE_RUN}
          ${QUILLMERE_WINE_PREFIX} $<TARGET_FILE:tool_standin>)
set_tests_properties(wine_tool_standins PROPERTIES LABELS windows FIXTURES_SETUP wine_tool_standins)
quillmere_test(test_wine_diskinfo LABEL windows
  SOURCES windows/test_wine_diskinfo.cpp
  ENVIRONMENT "LC_ALL=C.UTF-8"
  FIXTURES wine_tool_standins)
add_dependencies(test_wine_diskinfo tool_standin)
# quillmere-cli info answers on Windows, and says why for every question the tools leave open (here they
# print nothing).
add_test(NAME cli_info_wine COMMAND quillmere-cli info C:)
set_tests_properties(cli_info_wine PROPERTIES LABELS windows FIXTURES_REQUIRED wine_tool_standins
  PASS_REGULAR_EXPRESSION "Drive: +C:\r?\nMedia: +unknown\r?\nBus: +unknown\r?\nTRIM: +unknown\r?\nBitLocker: +unknown\r?\nAnswered by: media: PowerShell answered but the drive could not be mapped to a disk; trim: fsutil answer not understood; bitlocker: manage-bde answer not understood")

# The command-line program end to end: its help, and the drive list with the image drive in it.
add_test(NAME cli_help_wine COMMAND quillmere-cli --help)
set_tests_properties(cli_help_wine PROPERTIES LABELS windows PASS_REGULAR_EXPRESSION "Usage: quillmere-cli COMMAND")
add_test(NAME cli_drives_wine COMMAND quillmere-cli drives)
set_tests_properties(cli_drives_wine PROPERTIES LABELS windows FIXTURES_REQUIRED wine_drive_e
  PASS_REGULAR_EXPRESSION "\nC: +NTFS +[0-9,]+ +[0-9,]+ +yes +no *\nE: +NTFS .*\nZ: +NTFS ")

# The programs we ship are single files: only DLLs of Windows itself may be imported.
set(quillmere_shipped $<TARGET_FILE:quillmere-cli>)
if(TARGET quillmere)
  list(APPEND quillmere_shipped $<TARGET_FILE:quillmere>)
endif()
add_test(NAME windows_programs_are_single_files
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DPROGRAMS=${quillmere_shipped}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check-imports.cmake)
set_tests_properties(windows_programs_are_single_files PROPERTIES LABELS windows)

# ... and each says which build it is: a version resource and an embedded manifest.
set(quillmere_version_programs QUILLMERE_CLI_PROGRAM="Z:$<TARGET_FILE:quillmere-cli>")
if(TARGET quillmere)
  list(APPEND quillmere_version_programs QUILLMERE_WINDOW_PROGRAM="Z:$<TARGET_FILE:quillmere>")
endif()
quillmere_test(test_version_resources LABEL windows
  SOURCES windows/test_version_resources.cpp
  LIBS version
  DEFINITIONS ${quillmere_version_programs})
add_dependencies(test_version_resources quillmere-cli)
if(TARGET quillmere)
  add_dependencies(test_version_resources quillmere)
endif()

# The download that scripts/package.sh makes, unpacked and run from a Wine prefix of its own.
if(TARGET quillmere)
  add_test(NAME windows_download_runs
    COMMAND ${CMAKE_COMMAND} -D VERSION=${PROJECT_VERSION} -D WINDOW=$<TARGET_FILE:quillmere>
            -D CLI=$<TARGET_FILE:quillmere-cli> -D WINE_RUN=${QUILLMERE_WINE_RUN}
            -D IMAGE=${QUILLMERE_FIXTURE_IMAGES}/ntfs/sample.img
            -D MANIFEST=${CMAKE_CURRENT_SOURCE_DIR}/fixtures/ntfs/sample.img.manifest.tsv
            -D WORK=${CMAKE_CURRENT_BINARY_DIR}/windows_download_runs
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/download.cmake)
  set_tests_properties(windows_download_runs PROPERTIES LABELS windows)
endif()

# quillmere_wine_scan_test(NAME LETTER SOURCE [MIN_ENTRIES N] [MANIFEST FILE]): drive LETTER of the
# tests' Wine prefix becomes the volume image SOURCE (an image file, compressed or not, or
# "mkntfs:SIZE"), and `quillmere-cli.exe scan LETTER:` must list exactly what `quillmere-cli.exe scan
# IMAGE` lists, both succeeding; with a manifest, every intact file read through the drive must have the
# manifest's SHA-256. Each call needs a letter of its own.
function(quillmere_wine_scan_test name letter source)
  cmake_parse_arguments(ARG "" "MIN_ENTRIES;MANIFEST" "" ${ARGN})
  string(TOLOWER ${letter} lower)
  set(image ${QUILLMERE_WINE_DRIVES}/${lower}-${name}.img)
  quillmere_wine_drive(${name}_setup ${letter} ${image} ${source})
  quillmere_wine_path(image_in_wine ${image})
  set(options)
  if(DEFINED ARG_MIN_ENTRIES)
    list(APPEND options -DMIN_ENTRIES=${ARG_MIN_ENTRIES})
  endif()
  if(DEFINED ARG_MANIFEST)
    list(APPEND options -DMANIFEST=${ARG_MANIFEST})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} "-DRUN=${CMAKE_CROSSCOMPILING_EMULATOR}" -DCLI=$<TARGET_FILE:quillmere-cli>
            -DDRIVE=${letter}: -DIMAGE=${image_in_wine} ${options} -DWORK=${QUILLMERE_WINE_DRIVES}/${name}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/compare-scans.cmake)
  set_tests_properties(${name} PROPERTIES LABELS windows FIXTURES_REQUIRED ${name}_setup)
endfunction()

# The NTFS reader through a real volume device: its fixture images, each behind a drive letter, must scan
# exactly as the image files do, and their intact files must read back with the manifest's SHA-256.
# Registered once the reader and its fixture images are in the tree.
set(ntfs_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/ntfs)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/quillmere/ntfs.hpp AND EXISTS ${ntfs_fixtures}/basic.img.tar.xz)
  foreach(fixture sample:F basic:G)
    string(REPLACE ":" ";" fixture ${fixture})
    list(GET fixture 0 image)
    list(GET fixture 1 letter)
    quillmere_wine_scan_test(ntfs_${image}_through_drive ${letter} ${ntfs_fixtures}/${image}.img.tar.xz
      MIN_ENTRIES 1 MANIFEST ${ntfs_fixtures}/${image}.img.manifest.tsv)
  endforeach()
endif()

# quillmere-cli recover from a drive letter: every intact file of the basic fixture, read through the
# volume device of drive G:, lands in the build tree (on Z:) with the manifest's SHA-256.
if(TEST ntfs_basic_through_drive_setup)
  set(recover_work ${QUILLMERE_WINE_DRIVES}/recover-from-g)
  quillmere_wine_path(recover_out ${recover_work})
  add_test(NAME cli_recover_ntfs_basic_from_drive
    COMMAND ${CMAKE_COMMAND} -D "CLI=$<TARGET_FILE:quillmere-cli>" -D "EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
            -D SOURCE=G: -D MANIFEST=${ntfs_fixtures}/basic.img.manifest.tsv -D WORK=${recover_work}
            -D "OUT=${recover_out}" -P ${CMAKE_CURRENT_SOURCE_DIR}/cli/cli_recover_fixture.cmake)
  set_tests_properties(cli_recover_ntfs_basic_from_drive PROPERTIES LABELS windows
                       FIXTURES_REQUIRED ntfs_basic_through_drive_setup)
endif()

# Recovery destinations: R: and S: are one folder under two letters, and T: is another folder that holds
# a symbolic link into R:. The folders need no image behind them.
set(recover_drives ${QUILLMERE_WINE_DRIVES}/recover)
file(MAKE_DIRECTORY ${recover_drives}/source.root/inside ${recover_drives}/other.root)
file(CREATE_LINK ${recover_drives}/source.root/inside ${recover_drives}/other.root/link SYMBOLIC)
set_property(GLOBAL APPEND_STRING PROPERTY QUILLMERE_WINE_DRIVE_LIST
  "r\t${recover_drives}/source\ns\t${recover_drives}/source\nt\t${recover_drives}/other\n")
quillmere_test(test_wine_recover LABEL windows
  SOURCES windows/test_wine_recover.cpp
  DEFINITIONS QUILLMERE_RECOVER_SOURCE="R" QUILLMERE_RECOVER_TWIN="S" QUILLMERE_RECOVER_OTHER="T")
# Shredding and the free-space wipe on a real NTFS volume: drive K: is a folder under /tmp/shred/ on which
# the script mounts a fresh NTFS image with ntfs-3g (root and FUSE; the test skips, saying why, without them).
string(MD5 shred_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING ${shred_tree_hash} 0 12 shred_tree_hash)
set(QUILLMERE_SHRED_IMAGE /tmp/shred/wine-${shred_tree_hash}/k-shred.img)
set_property(GLOBAL APPEND_STRING PROPERTY QUILLMERE_WINE_DRIVE_LIST "k\t${QUILLMERE_SHRED_IMAGE}\n")
add_executable(test_wine_shred windows/test_wine_shred.cpp)
target_include_directories(test_wine_shred PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_wine_shred PRIVATE quillmere_core GTest::gtest GTest::gtest_main)
target_compile_definitions(test_wine_shred PRIVATE QUILLMERE_SHRED_DRIVE="K")
add_test(NAME shred_real_volume
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/shred-real-volume.sh ${QUILLMERE_WINE_PREFIX}
          ${QUILLMERE_SHRED_IMAGE} $<TARGET_FILE:test_wine_shred> $<TARGET_FILE:quillmere-cli>)
set_tests_properties(shred_real_volume PROPERTIES LABELS windows SKIP_RETURN_CODE 77 TIMEOUT 180)

get_property(drive_list GLOBAL PROPERTY QUILLMERE_WINE_DRIVE_LIST)
file(WRITE ${QUILLMERE_WINE_PREFIX}.drives "${drive_list}")
