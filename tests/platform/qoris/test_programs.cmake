# Small programs of our own, compiled at fixed flags with GCC, that the tests
# of the symbol layer and of `scan` examine, and the helpers that read facts
# about them from nm and readelf. Included by every folder that needs them.
include_guard(GLOBAL)

find_program(ZEMLO_TEST_GCC gcc REQUIRED)
find_program(ZEMLO_TEST_GXX g++ REQUIRED)
find_program(ZEMLO_TEST_STRIP strip REQUIRED)
set(ZEMLO_TEST_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/test_programs)
set(_programs_source ${CMAKE_CURRENT_LIST_DIR}/programs)
set(_programs)

# _zemlo_test_program(<output name> <compiler> <source> <flags...>)
function(_zemlo_test_program name compiler source)
  set(output ${ZEMLO_TEST_PROGRAMS_DIR}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEMLO_TEST_PROGRAMS_DIR}
    COMMAND ${compiler} ${ARGN} -o ${output} ${_programs_source}/${source}
    DEPENDS ${_programs_source}/${source}
    VERBATIM)
  set(_programs ${_programs} ${output} PARENT_SCOPE)
endfunction()

# sample-<bits>-<pie|nopie>-<O0|O2>: every combination the tests compare.
foreach(bits 64 32)
  foreach(link pie nopie)
    foreach(opt O0 O2)
      if(link STREQUAL "pie")
        set(link_flags -fPIE -pie)
      else()
        set(link_flags -fno-pie -no-pie)
      endif()
      if(opt STREQUAL "O2")
        set(opt_flags -O2 -fno-inline)
      else()
        set(opt_flags -O0)
      endif()
      _zemlo_test_program(sample-${bits}-${link}-${opt} ${ZEMLO_TEST_GCC} sample.c
        -m${bits} -g ${link_flags} ${opt_flags})
    endforeach()
  endforeach()
endforeach()
_zemlo_test_program(sample-nodebug ${ZEMLO_TEST_GCC} sample.c -m64 -O2 -fno-inline)
_zemlo_test_program(sample.o ${ZEMLO_TEST_GCC} sample.c -m64 -g -c)
_zemlo_test_program(libsample.so ${ZEMLO_TEST_GCC} sample.c -m64 -g -O2 -fno-inline -shared -fPIC)
_zemlo_test_program(cold-64 ${ZEMLO_TEST_GXX} cold.cpp -m64 -g -O2)
_zemlo_test_program(cold-32 ${ZEMLO_TEST_GXX} cold.cpp -m32 -g -O2)
_zemlo_test_program(split ${ZEMLO_TEST_GCC} split.S -m64)

# The shared library without .symtab: only its exported functions remain.
set(_stripped ${ZEMLO_TEST_PROGRAMS_DIR}/libsample-stripped.so)
add_custom_command(OUTPUT ${_stripped}
  COMMAND ${ZEMLO_TEST_STRIP} --strip-all -o ${_stripped} ${ZEMLO_TEST_PROGRAMS_DIR}/libsample.so
  DEPENDS ${ZEMLO_TEST_PROGRAMS_DIR}/libsample.so
  VERBATIM)
list(APPEND _programs ${_stripped})

add_custom_target(zemlo_test_programs ALL DEPENDS ${_programs})

add_library(zemlo_elf_facts STATIC ${CMAKE_CURRENT_LIST_DIR}/elf_facts.cpp)
target_include_directories(zemlo_elf_facts PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(zemlo_elf_facts PUBLIC
  ZEMLO_TEST_PROGRAMS_DIR="${ZEMLO_TEST_PROGRAMS_DIR}")
add_dependencies(zemlo_elf_facts zemlo_test_programs)
