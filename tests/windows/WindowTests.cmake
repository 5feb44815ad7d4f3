# The window under Wine, in the X display the test run is given (xvfb-run): the real window created over
# the NTFS sample image and driven through its controls, and quillmere.exe itself started as a user would.
set(window_work ${CMAKE_BINARY_DIR}/window-tests)
file(MAKE_DIRECTORY ${window_work})
set(window_image ${QUILLMERE_FIXTURE_IMAGES}/ntfs/sample.img)
quillmere_wine_path(window_image_in_wine ${window_image})
quillmere_wine_path(window_disk_image_in_wine ${QUILLMERE_FIXTURE_IMAGES}/disks/mbr.img)
quillmere_wine_path(window_basic_image_in_wine ${QUILLMERE_FIXTURE_IMAGES}/ntfs/basic.img)
quillmere_wine_path(window_formatted_image_in_wine ${QUILLMERE_FIXTURE_IMAGES}/fat32/formatted.img)
quillmere_wine_path(window_work_in_wine ${window_work})

add_test(NAME window_cli_listing
  COMMAND ${CMAKE_COMMAND} "-DRUN=${CMAKE_CROSSCOMPILING_EMULATOR}" -DCLI=$<TARGET_FILE:quillmere-cli>
          -DIMAGE=${window_image_in_wine} -DOUT=${window_work}/sample-listing.csv
          -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/cli-listing.cmake)
set_tests_properties(window_cli_listing PROPERTIES LABELS gui FIXTURES_SETUP window_cli_listing)

quillmere_wine_path(quillmere_exe_in_wine $<TARGET_FILE:quillmere>)
quillmere_test(test_window LABEL gui
  SOURCES windows/test_window.cpp windows/window_driver.cpp windows/layout_checks.cpp windows/high_dpi.cpp
  LIBS quillmere_window quillmere_manifest
  DEFINITIONS QUILLMERE_IMAGE="${window_image_in_wine}"
              QUILLMERE_CLI_LISTING="${window_work_in_wine}/sample-listing.csv"
              QUILLMERE_SCREENSHOT="${window_work_in_wine}/window-scan.bmp"
              QUILLMERE_SCREENSHOT_150="${window_work_in_wine}/window-scan-150.bmp"
              QUILLMERE_DISK_IMAGE="${window_disk_image_in_wine}"
              QUILLMERE_BASIC_IMAGE="${window_basic_image_in_wine}"
              QUILLMERE_FORMATTED_IMAGE="${window_formatted_image_in_wine}"
              QUILLMERE_EXE="${quillmere_exe_in_wine}"
  FIXTURES window_cli_listing)
add_dependencies(test_window quillmere_fixture_images quillmere)
# The window tests share the run's one X display: two windows on it at once steal each other's keyboard focus
# and cover each other's pixels, so they take turns.
set_tests_properties(test_window PROPERTIES TIMEOUT 600 RESOURCE_LOCK x_display)

# The command line: an unknown argument ends the program with a usage message before any window.
add_test(NAME window_usage_error COMMAND quillmere --no-such-option)
set_tests_properties(window_usage_error PROPERTIES LABELS gui
  PASS_REGULAR_EXPRESSION "usage: Quillmere .*unrecognized arguments: --no-such-option")

# The Recover and Shred tabs and the leftover wipe clean-up on the real window. Drives W: (recovery
# destination), V: (files to shred) and U: (a leftover wipe folder) are folders of the build tree; the
# screenshots of both tabs land beside the Scan tab's.
set(window_tab_drives ${window_work}/drives)
quillmere_wine_path(sample_manifest_in_wine ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/ntfs/sample.img.manifest.tsv)
file(APPEND ${QUILLMERE_WINE_PREFIX}.drives
  "w\t${window_tab_drives}/recover\nv\t${window_tab_drives}/shred\nu\t${window_tab_drives}/leftover\n")
quillmere_test(test_window_tabs LABEL gui
  SOURCES windows/test_window_tabs.cpp windows/window_driver.cpp windows/layout_checks.cpp
  LIBS quillmere_window quillmere_manifest quillmere_image_support
  DEFINITIONS QUILLMERE_IMAGE="${window_image_in_wine}"
              QUILLMERE_MANIFEST="${sample_manifest_in_wine}"
              QUILLMERE_SCREENSHOTS="${window_work_in_wine}"
              QUILLMERE_RECOVER_DRIVE="W" QUILLMERE_SHRED_DRIVE="V" QUILLMERE_LEFTOVER_DRIVE="U")
add_dependencies(test_window_tabs quillmere_fixture_images)
set_tests_properties(test_window_tabs PROPERTIES TIMEOUT 300 RESOURCE_LOCK x_display)

# The Recover tab's folders, times, outcomes and preview on the real window, over the NTFS basic image
# (its deleted folder \Projects\Apollo), recovering onto drive W: like test_window_tabs.
quillmere_test(test_recover_window LABEL gui
  SOURCES windows/test_recover_window.cpp windows/window_driver.cpp
  LIBS quillmere_window quillmere_manifest quillmere_image_support
  DEFINITIONS QUILLMERE_BASIC_IMAGE="${window_basic_image_in_wine}"
              QUILLMERE_SCREENSHOTS="${window_work_in_wine}"
              QUILLMERE_RECOVER_DRIVE="W")
add_dependencies(test_recover_window quillmere_fixture_images)
set_tests_properties(test_recover_window PROPERTIES TIMEOUT 300 RESOURCE_LOCK x_display)
