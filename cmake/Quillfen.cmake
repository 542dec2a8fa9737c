# One library per source folder: every .cpp/.ui/.qrc in the folder (not below it).
# AUTOMOC finds the headers next to the sources itself; the headers AUTOUIC makes
# from the .ui files are visible to whoever links the library.
# A manager folder that also holds dialogs names a second target with DIALOGS:
# its *Dialog.cpp and *.ui files build there, linked with the manager and with
# DIALOG_DEPS, so the manager itself never needs QtWidgets.
# In a unity build (CMAKE_UNITY_BUILD, as CI's) a few of a folder's sources are compiled as one
# file; those named ALONE are compiled on their own, as their file-local names repeat another's.
# quillfen_library(<target> [DEPS <targets...>] [EXCLUDE <files...>] [ALONE <files...>]
#                  [DIALOGS <target> DIALOG_DEPS <targets...>])
function(quillfen_library target)
  cmake_parse_arguments(ARG "" "DIALOGS" "DEPS;EXCLUDE;ALONE;DIALOG_DEPS" ${ARGN})
  foreach(alone ${ARG_ALONE})
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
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
# quillfen_tests(<prefix> LIBS <targets...> [DIALOG_LIBS <targets...>] [TIMEOUT <seconds>])
function(quillfen_tests prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;DIALOG_LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${test_source})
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
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${QUILLFEN_TEST_ENVIRONMENT}")
  endforeach()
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
