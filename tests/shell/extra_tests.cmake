# Tests of the window and the page that are not GoogleTest cases found by the
# folder glob: the shell's unit tests use the real embedded page, the window
# test runs under a virtual display, and the front end's Vitest and browser
# tests run through npm. All of them are registered with CTest.
target_link_libraries(shell_tests PRIVATE kvn::frontend_assets)

# Window modules that the launcher must refuse: another build's table, and
# a library without the entry.
add_library(kvn-test-foreign-shell MODULE ${CMAKE_CURRENT_LIST_DIR}/foreign_module.cpp)
add_library(kvn-test-entryless-shell MODULE ${CMAKE_CURRENT_LIST_DIR}/foreign_module.cpp)
target_compile_definitions(kvn-test-entryless-shell PRIVATE KVN_NO_ENTRY=1)
foreach(t kvn-test-foreign-shell kvn-test-entryless-shell)
  target_link_libraries(${t} PRIVATE kvn::builtin kvn::core nlohmann_json::nlohmann_json)
  set_target_properties(${t} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
endforeach()
add_dependencies(shell_tests kvn-test-foreign-shell kvn-test-entryless-shell korvane-launcher)
target_compile_definitions(shell_tests PRIVATE
  KVN_FOREIGN_SHELL_MODULE="$<TARGET_FILE:kvn-test-foreign-shell>"
  KVN_ENTRYLESS_SHELL_MODULE="$<TARGET_FILE:kvn-test-entryless-shell>")

# What the real-window programs share, bench/window's among them.
add_library(kvn_window_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/window_harness.cpp)
target_include_directories(kvn_window_harness PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kvn_window_harness PUBLIC kvn::shell kvn::frontend_assets kvn::app)

# The window test programs run on a display of their own (own_display.sh),
# so several can run at once. Each counts as three of ctest's jobs (which
# run several to a core, the Makefile's CTEST_JOBS): the window and its web
# process keep more than one core busy, and a machine loaded past its cores
# has been seen to make the window process abort. ctest, waiting for three
# free jobs, starts them late, beside few other tests; started first,
# beside the browser tests on two cores, the drag in window_list_input drew
# too few frames with cards. ALONE: the tests that count frames drawn
# while the view moves run with no other test beside them.
find_program(KVN_XVFB Xvfb)
set(KVN_OWN_DISPLAY bash ${CMAKE_CURRENT_LIST_DIR}/own_display.sh)
# Every test that runs the window or the launcher's catalog actions runs in a
# pid namespace of its own (support/own_pids.sh): a removal or a library move
# asks whether the game runs, and must not see the stand-ins of the suites
# running beside it.
set(KVN_OWN_PIDS sh ${PROJECT_SOURCE_DIR}/tests/support/own_pids.sh)

# kvn_window_test(NAME [PREVIEW_DATA] [RETRY] [ALONE] [TIMEOUT seconds] [LIBS ...] [ENV ...]):
# the program tests/shell/window_<NAME>.cpp, linked with the window harness
# and LIBS, and its test shell.window_<NAME> with the work folder
# window-<name> (and its own XDG folders beside it). PREVIEW_DATA: the
# program's first argument is kvn-preview-data. RETRY: one second attempt on
# a new display (the rare abort under load; a real fault fails both).
# ALONE: no other test runs beside it.
# ENV: more variables for the test.
function(kvn_window_test name)
  cmake_parse_arguments(ARG "PREVIEW_DATA;RETRY;ALONE" "TIMEOUT" "LIBS;ENV" ${ARGN})
  string(REPLACE "_" "-" folder "window-${name}")
  add_executable(window_${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/window_${name}.cpp)
  target_link_libraries(window_${name} PRIVATE kvn_window_harness ${ARG_LIBS})
  set(arguments $<TARGET_FILE:window_${name}>)
  if(ARG_PREVIEW_DATA)
    add_dependencies(window_${name} kvn-preview-data)
    list(APPEND arguments $<TARGET_FILE:kvn-preview-data>)
  endif()
  list(APPEND arguments ${CMAKE_CURRENT_BINARY_DIR}/${folder})
  if(NOT KVN_XVFB)
    return()
  endif()
  set(command ${KVN_OWN_PIDS} ${KVN_OWN_DISPLAY})
  if(ARG_RETRY)
    list(APPEND command --retry)
  endif()
  add_test(NAME shell.window_${name} COMMAND ${command} ${arguments})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  list(APPEND ARG_ENV "KVN_BUILD_DIR=${PROJECT_BINARY_DIR}"
                      "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${folder}-config"
                      "XDG_CACHE_HOME=${CMAKE_CURRENT_BINARY_DIR}/${folder}-cache")
  set_tests_properties(shell.window_${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} PROCESSORS 3 ENVIRONMENT "${ARG_ENV}")
  if(ARG_ALONE)
    set_tests_properties(shell.window_${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# Real key presses reach the window through the display's test extension.
pkg_check_modules(KVN_XTEST REQUIRED IMPORTED_TARGET x11 xtst)
# The screenshot's pixels are read back through cairo.
pkg_check_modules(KVN_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(KVN_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gio-2.0)

# The window's first screen, its bridge and its commands.
kvn_window_test(smoke RETRY TIMEOUT 240
  ENV "LOCALAPPDATA=${CMAKE_CURRENT_BINARY_DIR}/window-smoke/data")

# The release dialogs in the real window: the changes dialog's width and
# the focus after a confirmed removal, which only WebKitGTK shows.
kvn_window_test(release_dialogs PREVIEW_DATA TIMEOUT 240 LIBS kvn_test_support PkgConfig::KVN_XTEST)

# The web process's memory over repeated language and page switches in the
# real window; a leak fails both attempts.
kvn_window_test(memory RETRY TIMEOUT 480)

# The page's modal dialogs in the real window over the "library" stand-in:
# each opens at its top with its heading in view, in both languages.
kvn_window_test(modal PREVIEW_DATA)

# A refusal far down the settings page in the real window: with a game
# process running, a save that moves the library is refused, and its error
# line at the top of the page comes into view.
kvn_window_test(settings_refusal PREVIEW_DATA)

# The long card grids in the real window over the "catalog-1000" stand-in:
# a scroll that outruns the view holds the cards back and shows their
# outlines, the view at rest shows cards; a single jump is drawn at once.
kvn_window_test(long_list PREVIEW_DATA ALONE LIBS PkgConfig::KVN_CAIRO)

# How a screen reader meets the long list in the real window: the page and
# the accessibility bus of a D-Bus session of the test's own (kvn_atspi_bus,
# below).
kvn_window_test(list_reading PREVIEW_DATA LIBS kvn_atspi_bus PkgConfig::KVN_XTEST)

# The long card grids in the real window under real input (clicks, keys and
# scrollbar drags through the display's test extension): every scrolling key
# after a click, no focus the player did not give, End drawn at once, a
# steady drag showing cards, a search deep in the list shown from its top.
kvn_window_test(list_input PREVIEW_DATA ALONE TIMEOUT 480 LIBS kvn_test_support PkgConfig::KVN_XTEST)

# node and npm start through scripts/with-node, like the page's build, so
# the tests run on the same Node whatever PATH ctest was started with.
set(KVN_WITH_NODE sh ${PROJECT_SOURCE_DIR}/scripts/with-node)
add_test(NAME frontend.vitest COMMAND ${KVN_WITH_NODE} npm test --silent
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
# Under a fully loaded machine the whole Vitest run has needed more than five minutes.
set_tests_properties(frontend.vitest PROPERTIES TIMEOUT 900)
add_test(NAME frontend.browser_preview
         COMMAND ${KVN_OWN_PIDS} ${KVN_WITH_NODE} node ${PROJECT_SOURCE_DIR}/frontend/tests/browser/preview.test.mjs
                 --launcher $<TARGET_FILE:korvane-launcher>
                 --dist ${PROJECT_BINARY_DIR}/src/shell/frontend-dist
                 --work ${CMAKE_CURRENT_BINARY_DIR}/browser-preview
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(frontend.browser_preview PROPERTIES TIMEOUT 180)
# The browser harness's test files: stand-in data from kvn-preview-data,
# one work folder each, screenshots under it.
set(KVN_BROWSER_FILES root operations update settings account careers catalog dialogs long-list game-version memory)
foreach(name IN LISTS KVN_BROWSER_FILES)
  add_test(NAME frontend.browser_${name}
           COMMAND ${KVN_OWN_PIDS} ${KVN_WITH_NODE} node ${PROJECT_SOURCE_DIR}/frontend/tests/browser/${name}.test.mjs
                   --launcher $<TARGET_FILE:korvane-launcher>
                   --dist ${PROJECT_BINARY_DIR}/src/shell/frontend-dist
                   --preview-data $<TARGET_FILE:kvn-preview-data>
                   --work ${CMAKE_CURRENT_BINARY_DIR}/browser-${name}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
  set_tests_properties(frontend.browser_${name} PROPERTIES TIMEOUT 600)
endforeach()
# Thirteen page loads of folder checks and screenshots: under a full
# machine's load the settings file needs more than ten minutes.
set_tests_properties(frontend.browser_settings PROPERTIES TIMEOUT 1200)
# Thirty-six screenshots, each through the layout check.
set_tests_properties(frontend.browser_careers PROPERTIES TIMEOUT 900)
# Twenty screenshots and a removal retried while a game process runs;
# under a full machine's load it has needed more than ten minutes.
set_tests_properties(frontend.browser_dialogs PROPERTIES TIMEOUT 1200)
# Twelve screenshots and two real installs, every poll a catalog-cli run:
# on a fully loaded machine the catalog file needs more than ten minutes.
set_tests_properties(frontend.browser_catalog PROPERTIES TIMEOUT 900)
# The account page signed in against the stand-in distribution service,
# reached through the catalog-cli way pointed at it.
add_test(NAME frontend.browser_account_walk
         COMMAND ${KVN_OWN_PIDS} ${KVN_WITH_NODE} node ${PROJECT_SOURCE_DIR}/frontend/tests/browser/account-walk.test.mjs
                 --launcher $<TARGET_FILE:korvane-launcher>
                 --dist ${PROJECT_BINARY_DIR}/src/shell/frontend-dist
                 --preview-data $<TARGET_FILE:kvn-preview-data>
                 --fake-service $<TARGET_FILE:kvn-fake-service>
                 --service-cli $<TARGET_FILE:kvn-service-catalog-cli>
                 --work ${CMAKE_CURRENT_BINARY_DIR}/browser-account-walk
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(frontend.browser_account_walk PROPERTIES TIMEOUT 600)
# Keyboard focus after operations, dismissals and view changes, and the
# notice kept clear of the controls, from the keyboard over the library.
add_test(NAME frontend.browser_focus
         COMMAND ${KVN_OWN_PIDS} ${KVN_WITH_NODE} node ${PROJECT_SOURCE_DIR}/frontend/tests/browser/focus.test.mjs
                 --launcher $<TARGET_FILE:korvane-launcher>
                 --dist ${PROJECT_BINARY_DIR}/src/shell/frontend-dist
                 --preview-data $<TARGET_FILE:kvn-preview-data>
                 --work ${CMAKE_CURRENT_BINARY_DIR}/browser-focus
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(frontend.browser_focus PROPERTIES TIMEOUT 600)
# The page's tests take the longest: ctest starts them first (COST), and the
# short C++ cases fill the cores beside them, instead of the page's tests
# starting last and running on alone. Each browser test keeps a browser, a
# launcher and Node busy at once, and Vitest runs workers of its own: they
# count as more than one of ctest's jobs (PROCESSORS), which run several to
# a core (the Makefile's CTEST_JOBS). KVN_BUILD_DIR: where own_pids.sh finds
# the build's process table lock, should it need it.
set(kvn_browser_tests frontend.browser_preview frontend.browser_account_walk frontend.browser_focus)
foreach(name IN LISTS KVN_BROWSER_FILES)
  list(APPEND kvn_browser_tests frontend.browser_${name})
endforeach()
set_tests_properties(${kvn_browser_tests} PROPERTIES COST 1000 PROCESSORS 2
  ENVIRONMENT "KVN_BUILD_DIR=${PROJECT_BINARY_DIR}")
set_tests_properties(frontend.vitest PROPERTIES COST 1000 PROCESSORS 3)

# What a screen reader learns from the real window: a reader of the
# accessibility bus in a process of its own, and the client the window
# programs use (a session bus of their own, accessibility turned on).
add_executable(kvn-atspi-reader ${CMAKE_CURRENT_LIST_DIR}/atspi_reader.cpp)
target_include_directories(kvn-atspi-reader PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kvn-atspi-reader PRIVATE PkgConfig::KVN_ATSPI kvn::core nlohmann_json::nlohmann_json)
add_library(kvn_atspi_bus STATIC ${CMAKE_CURRENT_LIST_DIR}/atspi_bus.cpp)
target_include_directories(kvn_atspi_bus PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(kvn_atspi_bus PUBLIC kvn::core nlohmann_json::nlohmann_json PkgConfig::KVN_ATSPI)
target_compile_definitions(kvn_atspi_bus PRIVATE KVN_ATSPI_READER="$<TARGET_FILE:kvn-atspi-reader>")
add_dependencies(kvn_atspi_bus kvn-atspi-reader)

# What the window's operations, buttons and pages tell a screen reader over
# the accessibility bus: the stages and ends of an install, a launch and a
# removal, a failure notice, a button that changes its meaning, dialogs'
# descriptions, the focus after a page switch and at the end of a Tab cycle.
# One second attempt, as for the smoke test: under a full machine's load
# the accessibility bus launcher has been seen to lose its bus at start.
kvn_window_test(heard PREVIEW_DATA RETRY TIMEOUT 900 LIBS kvn_atspi_bus kvn_test_support PkgConfig::KVN_XTEST)

# The real launcher's window way (the executable itself, on the test's own
# display) and what installs left in the library: a killed install's work
# folder goes at the window's start; a running install's stays untouched.
kvn_window_test(start_sweep TIMEOUT 300 LIBS kvn_test_support PkgConfig::KVN_XTEST)
add_dependencies(window_start_sweep korvane-launcher)

# The window closed during an install it started: the install stops within
# the close's bounded wait and removes its work folder. Its web source is a
# server of the test's own (store/local_server.h).
kvn_window_test(close_install TIMEOUT 300 LIBS kvn_test_support OpenSSL::SSL PkgConfig::KVN_XTEST)
