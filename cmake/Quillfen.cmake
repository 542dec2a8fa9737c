# One library per source folder: every .cpp/.ui/.qrc in the folder (not below it), and in each of the
# subfolders named by FOLDERS, which split a large library by subject (each shown as a source group).
# AUTOMOC finds the headers next to the sources itself; the headers AUTOUIC makes
# from the .ui files are visible to whoever links the library.
# A manager folder that also holds dialogs names a second target with DIALOGS:
# its *Dialog.cpp and *.ui files build there, linked with the manager and with
# DIALOG_DEPS, so the manager itself never needs QtWidgets.
# In a unity build (CMAKE_UNITY_BUILD, as CI's) a few of a folder's sources are compiled as one
# file; those named ALONE are compiled on their own, as their file-local names repeat another's.
# quillfen_library(<target> [DEPS <targets...>] [EXCLUDE <files...>] [ALONE <files...>]
#                  [FOLDERS <subfolders...>] [DIALOGS <target> DIALOG_DEPS <targets...>])
function(quillfen_library target)
  cmake_parse_arguments(ARG "" "DIALOGS" "DEPS;EXCLUDE;ALONE;DIALOG_DEPS;FOLDERS" ${ARGN})
  foreach(alone ${ARG_ALONE})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  set(sources)
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(folder ${ARG_FOLDERS})
    list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endforeach()
  foreach(folder ${folders})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.ui ${folder}/*.qrc)
    file(GLOB folder_headers CONFIGURE_DEPENDS ${folder}/*.h)
    list(APPEND sources ${folder_sources})
    source_group(TREE ${CMAKE_CURRENT_SOURCE_DIR} FILES ${folder_sources} ${folder_headers})
  endforeach()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(ARG_DIALOGS)
    set(dialog_sources ${sources})
    list(FILTER dialog_sources INCLUDE REGEX "(Dialog\\.cpp|\\.ui)$")
    list(FILTER sources EXCLUDE REGEX "(Dialog\\.cpp|\\.ui)$")
  endif()
  quillfen_add_library(${target} "${sources}" "${ARG_DEPS}")
  if(ARG_DIALOGS)
    quillfen_add_library(${ARG_DIALOGS} "${dialog_sources}" "${target};${ARG_DIALOG_DEPS}")
  endif()
endfunction()

function(quillfen_add_library target sources deps)
  if(sources)
    # Static unless BUILD_SHARED_LIBS asks otherwise (the test build does, to save disk).
    add_library(${target} ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}
                               ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/include)
    target_link_libraries(${target} PUBLIC ${deps})
  else()
    # A folder that has no code yet still gives its dependants a target to link.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${deps})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLFEN_LIBRARIES ${target})
endfunction()

# Every tst_*.cpp in the calling folder becomes one Qt Test executable
# registered with CTest, linked with the given libraries and the test support.
# A test of dialogs (tst_*Dialog*.cpp) also links DIALOG_LIBS; the others link
# LIBS alone, so a manager's tests build without QtWidgets.
# Each test may run TIMEOUT seconds (wall clock): about three times what the area's slowest test
# takes in a sanitizer build on a loaded machine, so that a hang fails soon.
# A long test named in EACH_CASE (tst_Name, no extension) is registered as one CTest entry for each
# of its functions, and each row of a function whose rows are written out (see quillfen_test_cases),
# so that a crowded machine runs its cases side by side rather than one after another.
# <target>_TESTS is set in the caller to the CTest names of each program: one, or one for each case.
# quillfen_tests(<prefix> LIBS <targets...> [DIALOG_LIBS <targets...>] [TIMEOUT <seconds>]
#                [EACH_CASE <tests...>])
function(quillfen_tests prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;DIALOG_LIBS;EACH_CASE" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${test_source})
    quillfen_uncounted(${target})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} quillfen_testsupport Qt5::Test)
    if(name MATCHES "Dialog")
      target_link_libraries(${target} PRIVATE ${ARG_DIALOG_LIBS})
      quillfen_test_headers(${target} ${prefix}_dialog_test_headers "${ARG_LIBS};${ARG_DIALOG_LIBS}")
    else()
      quillfen_test_headers(${target} ${prefix}_test_headers "${ARG_LIBS}")
    endif()
    # Tests look into forms through the headers their libraries generate.
    set_target_properties(${target} PROPERTIES AUTOUIC OFF)
    # The QTRY_* waits' default, long enough for a busy machine. Only the test's own source needs
    # it: the target's other, generated source would parse Qt Test for nothing.
    set_property(SOURCE ${test_source} APPEND PROPERTY COMPILE_OPTIONS
                 -include ${CMAKE_SOURCE_DIR}/tests/support/SlowMachineWaits.h)
    if(name IN_LIST ARG_EACH_CASE)
      list(REMOVE_ITEM ARG_EACH_CASE ${name})
      quillfen_test_cases(${target} ${test_source} names)
    else()
      add_test(NAME ${target} COMMAND ${target})
      set(names ${target})
    endif()
    set_tests_properties(${names} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${QUILLFEN_TEST_ENVIRONMENT}")
    set(${target}_TESTS ${names} PARENT_SCOPE)
  endforeach()
  if(ARG_EACH_CASE)
    message(FATAL_ERROR "EACH_CASE names no test of ${prefix}: ${ARG_EACH_CASE}")
  endif()
endfunction()

# Registers the program <target> as one CTest entry for each test function of <source>, named
# <target>:<function>, or for each row of it, <target>:<function>:<row>, when its _data function
# writes every row's name out as a plain string; their names go to <out_var>. The functions are the
# slots of the test class as written; an entry <target>:cases checks them against the program's own
# list, so that a case the reading here missed fails rather than goes unrun.
# quillfen_test_cases(<target> <source> <out_var>)
function(quillfen_test_cases target source out_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(STRINGS ${source} lines)
  set(in_slots FALSE)
  set(functions)
  set(current)
  foreach(line IN LISTS lines)
    if(line MATCHES "^(private|public|protected) slots:")
      set(in_slots TRUE)
    elseif(line MATCHES "^(private|public|protected):" OR line MATCHES "^};")
      set(in_slots FALSE)
    elseif(in_slots AND line MATCHES "^    void ([A-Za-z0-9_]+)\\(\\)")
      set(current ${CMAKE_MATCH_1})
      if(NOT current MATCHES "^(initTestCase|cleanupTestCase|init|cleanup)$")
        list(APPEND functions ${current})
      endif()
    elseif(in_slots AND current MATCHES "_data$" AND line MATCHES "QTest::newRow\\(")
      # Only a name written out whole, which the command line can repeat, makes a row of its own.
      if(line MATCHES "QTest::newRow\\(\"([^\"\\;:]*)\"\\)")
        list(APPEND ${current}_rows "${CMAKE_MATCH_1}")
      else()
        set(${current}_whole TRUE)
      endif()
    endif()
  endforeach()
  set(names)
  set(cases)
  foreach(function IN LISTS functions)
    if(function MATCHES "_data$")
      continue()
    endif()
    if(${function}_data_rows AND NOT ${function}_data_whole)
      foreach(row IN LISTS ${function}_data_rows)
        list(APPEND cases "${function}:${row}")
      endforeach()
    else()
      list(APPEND cases ${function})
    endif()
  endforeach()
  if(NOT cases)
    message(FATAL_ERROR "no test function found in ${source}")
  endif()
  foreach(case IN LISTS cases)
    # A row's name as CTest can hold it: its blanks and signs become underscores.
    string(REGEX REPLACE "[^A-Za-z0-9_:.-]" "_" name "${target}:${case}")
    add_test(NAME ${name} COMMAND ${target} "${case}")
    list(APPEND names ${name})
  endforeach()
  # The program's own list of its functions and rows, as Qt Test prints it, against the entries.
  add_test(NAME ${target}:cases
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/check-test-cases.sh $<TARGET_FILE:${target}> ${cases})
  list(APPEND names ${target}:cases)
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The fuzzers' coverage counters are compiled into everything they link, so that they see into the
# libraries; a test's own code no fuzzer links. Without them, a sanitized test compiles in about half
# the time (tst_HeldClaims: 15 s against 6), links smaller, and runs its own code unhooked.
# quillfen_uncounted(<target>)
function(quillfen_uncounted target)
  if(QUILLFEN_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# With QUILLFEN_TEST_PCH, a folder's tests parse Qt Test and Qt Network once, in <owner>, a target
# of their own that links exactly what they all link (Qt's headers read differently with each Qt
# library's macro, so dialog tests have an owner of their own).
# quillfen_test_headers(<test target> <owner> <libraries>)
function(quillfen_test_headers target owner libraries)
  if(NOT QUILLFEN_TEST_PCH)
    return()
  endif()
  if(NOT TARGET ${owner})
    add_library(${owner} OBJECT ${CMAKE_SOURCE_DIR}/cmake/TestHeaders.cpp)
    quillfen_uncounted(${owner})
    target_link_libraries(${owner} PRIVATE ${libraries} quillfen_testsupport Qt5::Test)
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_precompile_headers(${owner} PRIVATE <QtTest> <QtNetwork>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# Links the allocator chosen at the top into a program, when there is one. No symbol of it is named
# at link time (the shell looks one up as it runs, see CrowdMemoryReturn): it replaces malloc and
# operator new by being loaded before the C library, so the linker must keep it even where it drops
# libraries nothing asks for.
# quillfen_link_allocator(<target>)
function(quillfen_link_allocator target)
  if(QUILLFEN_ALLOCATOR_LIBRARY)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${QUILLFEN_ALLOCATOR_LIBRARY}
                                            "-Wl,--pop-state")
  endif()
endfunction()

# Every <prefix>_*.cpp in the calling folder becomes one program linked with all
# the project libraries (not the test support); their names go to <out_var>.
# quillfen_programs(<prefix> <out_var>)
function(quillfen_programs prefix out_var)
  get_property(libraries GLOBAL PROPERTY QUILLFEN_LIBRARIES)
  list(REMOVE_ITEM libraries quillfen_testsupport)
  file(GLOB program_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${prefix}_*.cpp)
  set(names)
  foreach(program_source ${program_sources})
    get_filename_component(name ${program_source} NAME_WE)
    add_executable(${name} ${program_source})
    target_link_libraries(${name} PRIVATE ${libraries})
    list(APPEND names ${name})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# Fails the configuration when one of the given targets reaches QtWidgets through
# its libraries: the managers talk bytes and store items, never widgets.
# quillfen_check_widget_free(<targets...>)
function(quillfen_check_widget_free)
  foreach(root ${ARGN})
    set(pending ${root})
    set(seen)
    while(pending)
      list(POP_FRONT pending current)
      if(current IN_LIST seen OR NOT TARGET ${current})
        continue()
      endif()
      list(APPEND seen ${current})
      if(current STREQUAL "Qt5::Widgets")
        message(FATAL_ERROR "${root} must not link QtWidgets; put widgets in a *Dialog.cpp or a view")
      endif()
      get_target_property(type ${current} TYPE)
      set(links)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${current} LINK_LIBRARIES)
      endif()
      get_target_property(interface_links ${current} INTERFACE_LINK_LIBRARIES)
      foreach(link ${links} ${interface_links})
        if(NOT link MATCHES "^\\$<" AND NOT link MATCHES "-NOTFOUND$")
          list(APPEND pending ${link})
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()
