# Every program the tests compile and examine, built one way: by
# zemlo_test_program, into ${ZEMLO_TEST_PROGRAMS_DIR}, all under the one target
# zemlo_test_programs. Included once from tests/CMakeLists.txt, so the folder
# and the lists below are seen by every test folder.
#
#   zemlo_test_program(<output name> <compiler> <source> <flags...>)
#
# A test that examines a program depends on zemlo_test_programs and is given
# the program's path (${ZEMLO_TEST_PROGRAMS_DIR}/<output name>) as a compile
# definition.
find_program(ZEMLO_TEST_GCC gcc REQUIRED)
find_program(ZEMLO_TEST_GXX g++ REQUIRED)
find_program(ZEMLO_TEST_CLANG clang REQUIRED)
find_program(ZEMLO_TEST_CLANGXX clang++ REQUIRED)
find_program(ZEMLO_TEST_STRIP strip REQUIRED)
set(ZEMLO_TEST_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/test_programs)
file(MAKE_DIRECTORY ${ZEMLO_TEST_PROGRAMS_DIR})
set(_zemlo_test_programs)

function(zemlo_test_program name compiler source)
  set(output ${ZEMLO_TEST_PROGRAMS_DIR}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${compiler} ${ARGN} -o ${output} ${source}
    DEPENDS ${source}
    COMMENT "Compiling test program ${name}"
    VERBATIM)
  set(_zemlo_test_programs ${_zemlo_test_programs} ${output} PARENT_SCOPE)
endfunction()

# A copy of a compiled program without .symtab and debug information: only
# its exported functions remain.
function(zemlo_stripped_copy name stripped)
  set(output ${ZEMLO_TEST_PROGRAMS_DIR}/${stripped})
  add_custom_command(OUTPUT ${output}
    COMMAND ${ZEMLO_TEST_STRIP} --strip-all -o ${output} ${ZEMLO_TEST_PROGRAMS_DIR}/${name}
    DEPENDS ${ZEMLO_TEST_PROGRAMS_DIR}/${name}
    VERBATIM)
  set(_zemlo_test_programs ${_zemlo_test_programs} ${output} PARENT_SCOPE)
endfunction()

# The flags that link a position-independent executable (pie) or a
# fixed-address one (nopie).
function(zemlo_link_flags pie out)
  if(pie STREQUAL "pie")
    set(${out} -fPIE -pie PARENT_SCOPE)
  else()
    set(${out} -fno-pie -no-pie PARENT_SCOPE)
  endif()
endfunction()

# The compiler of a family (gcc or clang) for C (c) or C++ (cxx).
function(zemlo_compiler family language out)
  if(family STREQUAL "gcc" AND language STREQUAL "c")
    set(${out} ${ZEMLO_TEST_GCC} PARENT_SCOPE)
  elseif(family STREQUAL "gcc")
    set(${out} ${ZEMLO_TEST_GXX} PARENT_SCOPE)
  elseif(language STREQUAL "c")
    set(${out} ${ZEMLO_TEST_CLANG} PARENT_SCOPE)
  else()
    set(${out} ${ZEMLO_TEST_CLANGXX} PARENT_SCOPE)
  endif()
endfunction()

# The symbol layer's programs (tests/symbols/programs):
# sample-<bits>-<pie|nopie>-<O0|O2>, every combination the tests compare.
set(_symbols ${CMAKE_CURRENT_LIST_DIR}/symbols/programs)
foreach(bits 64 32)
  foreach(link pie nopie)
    foreach(opt O0 O2)
      zemlo_link_flags(${link} link_flags)
      if(opt STREQUAL "O2")
        set(opt_flags -O2 -fno-inline)
      else()
        set(opt_flags -O0)
      endif()
      zemlo_test_program(sample-${bits}-${link}-${opt} ${ZEMLO_TEST_GCC} ${_symbols}/sample.c
        -m${bits} -g ${link_flags} ${opt_flags})
    endforeach()
  endforeach()
endforeach()
zemlo_test_program(sample-nodebug ${ZEMLO_TEST_GCC} ${_symbols}/sample.c -m64 -O2 -fno-inline)
zemlo_test_program(sample.o ${ZEMLO_TEST_GCC} ${_symbols}/sample.c -m64 -g -c)
zemlo_test_program(libsample.so ${ZEMLO_TEST_GCC} ${_symbols}/sample.c
  -m64 -g -O2 -fno-inline -shared -fPIC)
zemlo_test_program(cold-64 ${ZEMLO_TEST_GXX} ${_symbols}/cold.cpp -m64 -g -O2)
zemlo_test_program(cold-32 ${ZEMLO_TEST_GXX} ${_symbols}/cold.cpp -m32 -g -O2)
zemlo_test_program(split ${ZEMLO_TEST_GCC} ${_symbols}/split.S -m64)

zemlo_stripped_copy(libsample.so libsample-stripped.so)

# The control-flow layer's code (tests/cfg): hand-written assembly
# of known shape, and C programs at the flags users build with, by GCC at -O0
# and -O2 and by Clang at -O2, i386 and x86-64, position-independent or not.
# scan's end-to-end test runs over the same programs.
set(_cfg ${CMAKE_CURRENT_LIST_DIR}/cfg)
set(ZEMLO_LOOP_PROGRAMS_SOURCE ${_cfg}/loop_programs.c)
foreach(bits 32 64)
  zemlo_test_program(loop_shapes_${bits}.o ${ZEMLO_TEST_GCC} ${_cfg}/loop_shapes.S -m${bits} -c)
endforeach()
set(ZEMLO_GCC_LOOP_PROGRAMS)
set(ZEMLO_CLANG_LOOP_PROGRAMS)
foreach(compiler gcc clang)
  foreach(opt O0 O2)
    if(compiler STREQUAL "clang" AND opt STREQUAL "O0")
      continue()
    endif()
    foreach(bits 32 64)
      foreach(pie pie nopie)
        zemlo_link_flags(${pie} flags)
        list(APPEND flags -g -${opt} -m${bits})
        if(opt STREQUAL "O2")
          list(APPEND flags -fno-inline)
        endif()
        if(compiler STREQUAL "gcc")
          set(name loop_programs_${opt}_m${bits}_${pie})
          zemlo_test_program(${name} ${ZEMLO_TEST_GCC} ${ZEMLO_LOOP_PROGRAMS_SOURCE} ${flags})
          list(APPEND ZEMLO_GCC_LOOP_PROGRAMS ${ZEMLO_TEST_PROGRAMS_DIR}/${name})
        else()
          set(name loop_programs_clang_${opt}_m${bits}_${pie})
          zemlo_test_program(${name} ${ZEMLO_TEST_CLANG} ${ZEMLO_LOOP_PROGRAMS_SOURCE} ${flags})
          list(APPEND ZEMLO_CLANG_LOOP_PROGRAMS ${ZEMLO_TEST_PROGRAMS_DIR}/${name})
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# Functions that need their module to be analysed right (calls that never
# return, switch tables), linked into executables of every kind.
set(ZEMLO_MODULE_SHAPES)
foreach(bits 32 64)
  foreach(pie pie nopie)
    zemlo_link_flags(${pie} link_flags)
    set(name module_shapes_m${bits}_${pie})
    zemlo_test_program(${name} ${ZEMLO_TEST_GCC} ${_cfg}/module_shapes.S -m${bits} ${link_flags})
    list(APPEND ZEMLO_MODULE_SHAPES ${ZEMLO_TEST_PROGRAMS_DIR}/${name})
  endforeach()
endforeach()

# Optimized code as users profile it (tests/loops/optimized_loops.c): GCC and
# Clang at -O2, i386 and x86-64, position-independent or not. libm is named
# before the source, so it must not be dropped as unneeded at that point.
set(ZEMLO_OPTIMIZED_LOOPS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/loops/optimized_loops.c)
set(ZEMLO_OPTIMIZED_LOOP_PROGRAMS)
foreach(compiler gcc clang)
  foreach(bits 32 64)
    foreach(pie pie nopie)
      zemlo_link_flags(${pie} link_flags)
      zemlo_compiler(${compiler} c cc)
      set(name optimized_loops_${compiler}_O2_m${bits}_${pie})
      zemlo_test_program(${name} ${cc} ${ZEMLO_OPTIMIZED_LOOPS_SOURCE}
        -g -O2 -m${bits} ${link_flags} -Wl,--no-as-needed -lm)
      list(APPEND ZEMLO_OPTIMIZED_LOOP_PROGRAMS ${ZEMLO_TEST_PROGRAMS_DIR}/${name})
    endforeach()
  endforeach()
endforeach()

# Two builds of one program for diff (tests/compare/programs/two_builds.c):
# the second walks a grid the other way round and runs one loop more. DWARF 4,
# which Valgrind reads, so that the collector names the loops' lines.
set(_two_builds ${CMAKE_CURRENT_LIST_DIR}/compare/programs/two_builds.c)
zemlo_test_program(two_builds_first ${ZEMLO_TEST_GCC} ${_two_builds} -O1 -gdwarf-4)
zemlo_test_program(two_builds_second ${ZEMLO_TEST_GCC} ${_two_builds} -O1 -gdwarf-4 -DSECOND_BUILD)
# And two builds of which the second lacks one function's loops and one loop
# of another (tests/compare/programs/loop_removed.c).
set(_loop_removed ${CMAKE_CURRENT_LIST_DIR}/compare/programs/loop_removed.c)
zemlo_test_program(loop_removed_first ${ZEMLO_TEST_GCC} ${_loop_removed} -O1 -gdwarf-4)
zemlo_test_program(loop_removed_second ${ZEMLO_TEST_GCC} ${_loop_removed} -O1 -gdwarf-4
  -DSECOND_BUILD)

# Names as users give them to scan (tests/loops/names.cpp): C++ namespaces,
# overloads, members, templates and the clones GCC makes, by GCC and Clang at
# -O0 and -O2, position-independent or not; and a shared library of it,
# stripped, whose exported functions only are left.
set(ZEMLO_NAMES_SOURCE ${CMAKE_CURRENT_LIST_DIR}/loops/names.cpp)
set(ZEMLO_NAMES_PROGRAMS)
foreach(compiler gcc clang)
  foreach(opt O0 O2)
    foreach(pie pie nopie)
      zemlo_link_flags(${pie} link_flags)
      zemlo_compiler(${compiler} cxx cxx)
      set(name names_${compiler}_${opt}_${pie})
      zemlo_test_program(${name} ${cxx} ${ZEMLO_NAMES_SOURCE} -g -gdwarf-4 -${opt} ${link_flags})
      list(APPEND ZEMLO_NAMES_PROGRAMS ${ZEMLO_TEST_PROGRAMS_DIR}/${name})
    endforeach()
  endforeach()
endforeach()
zemlo_test_program(libnames.so ${ZEMLO_TEST_GXX} ${ZEMLO_NAMES_SOURCE} -g -O2 -shared -fPIC)
zemlo_stripped_copy(libnames.so libnames-stripped.so)

# Rotated loops, each `for` marked with its function
# (tests/collector/programs/loop_places.c): gcc -O2 with a static kernel
# inlined into main, the same without inlining, and a stripped copy.
set(ZEMLO_LOOP_PLACES_SOURCE ${CMAKE_CURRENT_LIST_DIR}/collector/programs/loop_places.c)
zemlo_test_program(loop_places_inlined ${ZEMLO_TEST_GCC} ${ZEMLO_LOOP_PLACES_SOURCE}
  -g -gdwarf-4 -O2)
zemlo_test_program(loop_places_noinline ${ZEMLO_TEST_GCC} ${ZEMLO_LOOP_PLACES_SOURCE}
  -g -gdwarf-4 -O2 -fno-inline)
zemlo_stripped_copy(loop_places_inlined loop_places_stripped)

# A static kernel inlined into main (tests/loops/inlined.c): by GCC and Clang
# at -O2, with and without -ffunction-sections; not inlined at -O0; and
# inlined but without debug information.
set(ZEMLO_INLINED_SOURCE ${CMAKE_CURRENT_LIST_DIR}/loops/inlined.c)
set(ZEMLO_INLINED_PROGRAMS)
foreach(compiler gcc clang)
  zemlo_compiler(${compiler} c cc)
  zemlo_test_program(inlined_${compiler}_O2 ${cc} ${ZEMLO_INLINED_SOURCE} -g -gdwarf-4 -O2)
  zemlo_test_program(inlined_${compiler}_O2_sections ${cc} ${ZEMLO_INLINED_SOURCE}
    -g -gdwarf-4 -O2 -ffunction-sections)
  list(APPEND ZEMLO_INLINED_PROGRAMS ${ZEMLO_TEST_PROGRAMS_DIR}/inlined_${compiler}_O2
    ${ZEMLO_TEST_PROGRAMS_DIR}/inlined_${compiler}_O2_sections)
endforeach()
zemlo_test_program(inlined_gcc_O0 ${ZEMLO_TEST_GCC} ${ZEMLO_INLINED_SOURCE} -g -gdwarf-4 -O0)
zemlo_test_program(inlined_gcc_O2_nodebug ${ZEMLO_TEST_GCC} ${ZEMLO_INLINED_SOURCE} -O2)

add_custom_target(zemlo_test_programs ALL DEPENDS ${_zemlo_test_programs})
