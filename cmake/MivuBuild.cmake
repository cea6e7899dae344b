# Build settings and target helpers shared by every folder.

# The shared precompiled header is used only where no compiler cache is found.
# It saves little even from a cold start: a unit spends most of its time on
# its own code. Measured with larger headers (the engine's most included ones
# and GoogleTest's as well), loading one with its debug information (100-170
# MB) cost about as much processor time as the parsing it spared.
find_program(MIVU_CCACHE ccache)
if(MIVU_CCACHE)
  set(mivu_pch_default OFF)
else()
  set(mivu_pch_default ON)
endif()
option(MIVU_USE_PCH "Use the shared precompiled header" ${mivu_pch_default})

# The compiler cache: paths below the source folder are hashed relative to it
# and the working folder is left out, so two checkouts of the tree (a clone,
# a second work tree) share one cache. With the precompiled header switched on
# as well, the sloppiness lets it cache the units that use the header: the
# header is made during the build, so its time stamps and the macros it
# defines are left out of the comparison.
if(MIVU_CCACHE)
  set(mivu_ccache_env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true)
  if(MIVU_USE_PCH)
    list(APPEND mivu_ccache_env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
  endif()
  set(mivu_launcher ${CMAKE_COMMAND} -E env ${mivu_ccache_env} ${MIVU_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${mivu_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${mivu_launcher})
endif()

if(MIVU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(MIVU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT MIVU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MIVU_SANITIZE must be address, thread or empty")
endif()
# How many times the plain build's limit a test of a sanitizer build may take.
set(MIVU_SANITIZER_TIMEOUT_FACTOR 4)

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Debug information goes beside each object (.dwo) instead of into every
# archive and program: the static core is linked into many test programs,
# and copying its debug information into each one made the build tree huge.
add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-gsplit-dwarf>)
# Programs are linked by lld where it is installed: it links the test programs
# (each holding the static core) in about a third of the time, and with a gdb
# index it leaves out the name tables that split debug information carries
# into every program (about 40% of a test program's size). The debug sections
# left in a program (line tables, addresses) are written compressed, which gdb
# reads as they are: a test program shrinks from about 27 MB to 17 MB.
find_program(MIVU_LLD ld.lld)
option(MIVU_USE_LLD "Link with lld when it is installed" ON)
if(MIVU_USE_LLD AND MIVU_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_link_options(-fuse-ld=lld
                   $<$<CONFIG:RelWithDebInfo,Debug>:-Wl,--gdb-index>
                   $<$<CONFIG:RelWithDebInfo,Debug>:-Wl,--compress-debug-sections=zlib>)
endif()
# Deleting through an incomplete type frees without destroying: always an error.
add_compile_options(-Werror=delete-incomplete)
# Product code (the libraries, their stand-ins, the update swapper, the
# benchmarks) builds without warnings; CI turns every warning of it into an
# error. Tests and the programs that serve them are left out.
option(MIVU_WARNINGS_AS_ERRORS "Warnings of product code are errors" OFF)
function(mivu_product_code target)
  if(MIVU_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

set(MIVU_QT_PCH ${CMAKE_CURRENT_LIST_DIR}/pch/mivu_qt_pch.h)

# One precompiled header for the whole build: every target reuses the one that
# mivu_pch compiles. A target whose flags the compiler finds incompatible (a
# macro the header reads defined otherwise, such as _REENTRANT from -pthread)
# reads the header as text and warns (-Winvalid-pch, an error in product code
# where warnings are errors): such a target sets DISABLE_PRECOMPILE_HEADERS.
function(mivu_use_pch target)
  if(NOT MIVU_USE_PCH)
    return()
  endif()
  if(NOT TARGET mivu_pch)
    set(stub ${PROJECT_BINARY_DIR}/mivu_pch_unit.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// compiles the shared precompiled header\n")
    endif()
    add_library(mivu_pch OBJECT ${stub})
    set_target_properties(mivu_pch PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
    target_link_libraries(mivu_pch PRIVATE Qt5::Core)
    target_precompile_headers(mivu_pch PRIVATE ${MIVU_QT_PCH})
  endif()
  target_precompile_headers(${target} REUSE_FROM mivu_pch)
endfunction()

# Meta-object compilation only where a source, or the header of the same name
# beside it, declares a Qt meta-object (Q_OBJECT, Q_GADGET, Q_NAMESPACE).
function(mivu_automoc_if_needed target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(needed OFF)
  foreach(s IN LISTS srcs)
    if(NOT IS_ABSOLUTE ${s})
      set(s ${dir}/${s})
    endif()
    get_filename_component(base ${s} NAME_WLE)
    get_filename_component(sdir ${s} DIRECTORY)
    foreach(f IN ITEMS ${s} ${sdir}/${base}.h)
      if(EXISTS ${f} AND NOT IS_DIRECTORY ${f})
        file(STRINGS ${f} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
        if(hits)
          set(needed ON)
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC ${needed})
endfunction()

# A stand-in for an outside library: static, position-independent, default
# visibility so that state it holds is one per process even when both shared
# libraries link it (the dynamic linker unifies the exported symbols).
function(mivu_platform_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  mivu_product_code(${name})
  # The shared precompiled header is made of Qt headers: only for stand-ins over Qt.
  if("Qt5::Core" IN_LIST A_LIBS OR "Qt5::Core" IN_LIST A_PRIVATE_LIBS)
    mivu_use_pch(${name})
  endif()
  mivu_automoc_if_needed(${name})
endfunction()

# Test code (the test programs and tests/support) is compiled without
# optimisation: it is glue around the product, whose libraries keep the build
# type's flags, and -O0 halves its compile time, which is most of a cold build.
function(mivu_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# One test executable per folder; each runs as one CTest test in a fresh process.
# GUI: the test main creates a QApplication (offscreen) instead of a QCoreApplication.
# A program's test sources compile as one unit, so that the headers they share
# (GoogleTest, Qt, the engine's) are read once per program; SEPARATE_UNITS
# keeps one unit per source for programs whose files each declare helpers of
# the same name. NO_ENTRY adds no entry for the whole program: its runs are
# entries of mivu_add_gtest_run (one a test, as the end-to-end plays).
function(mivu_add_gtest name)
  cmake_parse_arguments(A "GUI;NO_MAIN;SEPARATE_UNITS;NO_ENTRY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_NO_MAIN)
    set(main_lib)
  elseif(A_GUI)
    set(main_lib mivu_test_main_gui)
  else()
    set(main_lib mivu_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} ${main_lib} mivu_test_support GTest::gtest GTest::gmock)
  set_property(GLOBAL APPEND PROPERTY MIVU_TEST_PROGRAMS ${name})
  mivu_test_code(${name})
  if(NOT A_SEPARATE_UNITS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # In the one unit each source is an included file, and GCC takes a
    # fixture in a source's anonymous namespace for one declared in a header.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  mivu_use_pch(${name})
  mivu_automoc_if_needed(${name})
  set_target_properties(${name} PROPERTIES MIVU_TEST_GUI "${A_GUI}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_NO_ENTRY)
    add_test(NAME ${name} COMMAND ${name})
    mivu_test_entry_rules(${name} ${name} ${A_TIMEOUT})
  endif()
endfunction()

# A further ctest entry of a test program (mivu_add_gtest) run with ARGS,
# under the same rules as the program's own entry.
function(mivu_add_gtest_run name)
  cmake_parse_arguments(A "" "PROGRAM;TIMEOUT" "ARGS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${A_PROGRAM} ${A_ARGS})
  mivu_test_entry_rules(${name} ${A_PROGRAM} ${A_TIMEOUT})
endfunction()

# The rules of every ctest entry: its limit, the offscreen platform, and in a
# sanitizer build the sanitizer's options (inherited by every process the test
# starts) and a report as a failure. Called in the folder of the program.
function(mivu_test_entry_rules test program timeout)
  get_target_property(gui ${program} MIVU_TEST_GUI)
  if(NOT MIVU_SANITIZE STREQUAL "")
    # A sanitizer build runs the engine several times slower: the limits
    # written for the plain build are met only with more time.
    math(EXPR timeout "${timeout} * ${MIVU_SANITIZER_TIMEOUT_FACTOR}")
  endif()
  set(test_env "QT_QPA_PLATFORM=offscreen;MIVU_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(MIVU_SANITIZE STREQUAL "thread")
    # Named functions compiled into Qt's uninstrumented libraries, never one of
    # ours: tests/sanitizer/tsan.supp, followed by the rules of the folder's own
    # tsan.supp (under the same rule) when it has one.
    set(supp ${PROJECT_SOURCE_DIR}/tests/sanitizer/tsan.supp)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp)
      file(READ ${supp} common_rules)
      file(READ ${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp folder_rules)
      set(supp ${CMAKE_CURRENT_BINARY_DIR}/tsan.supp)
      file(CONFIGURE OUTPUT ${supp} CONTENT "${common_rules}${folder_rules}" @ONLY)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                   ${PROJECT_SOURCE_DIR}/tests/sanitizer/tsan.supp ${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp)
    endif()
    list(APPEND test_env "TSAN_OPTIONS=suppressions=${supp}")
  endif()
  if(MIVU_SANITIZE STREQUAL "address")
    list(APPEND test_env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp")
    # An undefined behaviour ends the process that met it with a failure, as an
    # address error does: a child whose output the test shows only on failure
    # still fails it.
    list(APPEND test_env "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    if(gui)
      # Whole allocation stacks, so that the suppressions can name the Qt
      # function behind the offscreen platform's allocations (slow: GUI only).
      list(APPEND test_env "ASAN_OPTIONS=fast_unwind_on_malloc=0")
    endif()
  endif()
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${test_env}")
  if(MIVU_SANITIZE STREQUAL "address")
    # A report fails the test even when the process still exits 0 (a report
    # from a thread cut short by the process's end). The same marks as
    # mivutest::sanitizerReport (tests/support/SanitizerBuild.h) in a child's output.
    set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION
      "ERROR: AddressSanitizer;ERROR: LeakSanitizer;runtime error: ")
  endif()
endfunction()

# A libFuzzer target (clang, -DMIVU_FUZZ=ON) under the address and the
# undefined-behaviour checkers: every report ends the run as a failure and
# libFuzzer keeps the input (tests/sanitizer/ubsan-ignore.txt names the checks
# left out of a system library's header).
function(mivu_fuzz_target target)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
    -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/tests/sanitizer/ubsan-ignore.txt -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()

function(mivu_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  mivu_product_code(${name})
  mivu_use_pch(${name})
  mivu_automoc_if_needed(${name})
endfunction()
