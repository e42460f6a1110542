# Build helpers shared by every component.

# Warnings as errors for the project's own code only; imported targets keep theirs. The
# gate is the normal (g++) build: clang's set of warnings differs, so its builds only show them.
function(zyn_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    # In a unity build every source is an included file, where g++ reads a fixture of an
    # anonymous namespace as a header's fault.
    if(ZYN_UNITY)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
  endif()
endfunction()

function(zyn_add_component dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Test code is most of what the builds compile and little of what the tests run: it is
# compiled without optimisation, the code under test keeps the build's level.
set(ZYN_TEST_OPTIONS -O0 ${ZYN_NO_FUZZ_COVERAGE})

# GoogleTest's and GoogleMock's headers are much of what a test source parses: under clang
# the test programs reuse a precompiled copy, built with the options they are compiled with
# (the macros that differ between test programs do not reach those headers). A fifth less
# to compile for the sanitizer build; g++ reads its larger precompiled form no faster than
# the headers, so the normal build goes without.
function(zyn_test_pch)
  if(TARGET zyn_test_pch)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/zyn_test_pch.cc)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "")
  endif()
  add_executable(zyn_test_pch ${source})
  target_compile_options(zyn_test_pch PRIVATE ${ZYN_TEST_OPTIONS})
  target_link_libraries(zyn_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(zyn_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  # Without the headers' times in it, a header the compiler cache restores stays usable.
  target_compile_options(zyn_test_pch PRIVATE -Xclang -fno-pch-timestamp)
endfunction()

# zyn_add_test(NAME <exe> LABELS <label...> SOURCES <file...> LIBS <target...>
#              [RESOURCE_LOCK <name>])
# One GoogleTest executable; each test case becomes a CTest test with the labels (and the
# lock, for cases that share a fixed port or the like).
function(zyn_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;RESOURCE_LOCK" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Unoptimised test sources spend most of their compile on the headers they share:
  # larger batches than the libraries'.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD_BATCH_SIZE ${ZYN_TEST_UNITY_BATCH})
  zyn_warnings(${T_NAME})
  target_compile_options(${T_NAME} PRIVATE ${ZYN_TEST_OPTIONS})
  # Every test case starts its program afresh: at a fixed address the loader has none of
  # the program's own relocations to apply (a tenth of a sanitizer program's start and exit).
  target_link_options(${T_NAME} PRIVATE -no-pie)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    ZYN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZYN_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ZYN_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    zyn_test_pch()
    target_precompile_headers(${T_NAME} REUSE_FROM zyn_test_pch)
  endif()
  set(env "")
  if(ZYN_SANITIZE)
    set(env ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND env RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${env})
endfunction()

# One test executable per folder below `tests_dir`: <prefix>_<folder>_tests from every
# *.cc in it. A folder named *_pg, *_orb, *_ftp or *_gui gets that label, others `unit`;
# only *_gui folders link GUI_LIBS, only *_orb folders ORB_LIBS. *_orb folders build only
# with ZYN_WITH_ORB and when the call names ORB_LIBS (a component may build them itself).
# MERGE <label...>: the folders of each label named make one executable, <prefix>_<label>_tests:
# one compile of the shared headers per batch and one link instead of one per folder. Its
# sources share batches, so their file-local names must not meet (each folder's names are
# its own); the folders named in APART keep their own (a test suite of theirs is another
# folder's too).
function(zyn_add_test_folders prefix tests_dir)
  cmake_parse_arguments(T "" "" "LIBS;GUI_LIBS;ORB_LIBS;EXCLUDE;APART;MERGE" ${ARGN})
  # A fuzz build compiles the libraries its targets need and nothing else.
  if(ZYN_FUZZ)
    return()
  endif()
  file(GLOB subdirs LIST_DIRECTORIES true ${tests_dir}/*)
  foreach(l unit pg orb ftp gui)
    set(merged_${l} "")
  endforeach()
  foreach(sub ${subdirs})
    if(NOT IS_DIRECTORY ${sub})
      continue()
    endif()
    get_filename_component(name ${sub} NAME)
    # Folders the caller adds itself (unit tests that need the ORB's stubs, say).
    if(name IN_LIST T_EXCLUDE)
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${sub}/*.cc)
    if(NOT sources)
      continue()
    endif()
    set(label unit)
    foreach(l pg orb ftp gui)
      if(name MATCHES "_${l}$")
        set(label ${l})
      endif()
    endforeach()
    # Window tests need the window toolkit, which a build may leave out.
    if(label STREQUAL "gui" AND NOT ZYN_WITH_GUI)
      continue()
    endif()
    if(label STREQUAL "orb" AND (NOT ZYN_WITH_ORB OR NOT T_ORB_LIBS))
      continue()
    endif()
    if(label IN_LIST T_MERGE AND NOT name IN_LIST T_APART)
      list(APPEND merged_${label} ${sources})
      continue()
    endif()
    zyn_folder_libs(libs ${label})
    zyn_add_test(NAME ${prefix}_${name}_tests LABELS ${label} SOURCES ${sources} LIBS ${libs})
  endforeach()
  foreach(label unit pg orb ftp gui)
    if(merged_${label})
      zyn_folder_libs(libs ${label})
      zyn_add_test(NAME ${prefix}_${label}_tests LABELS ${label} SOURCES ${merged_${label}}
        LIBS ${libs})
    endif()
  endforeach()
endfunction()

# What a test folder of <label> links, from zyn_add_test_folders' arguments.
macro(zyn_folder_libs var label)
  set(${var} ${T_LIBS})
  if("${label}" STREQUAL "gui")
    list(APPEND ${var} ${T_GUI_LIBS})
  elseif("${label}" STREQUAL "orb")
    list(APPEND ${var} ${T_ORB_LIBS})
  endif()
endmacro()
