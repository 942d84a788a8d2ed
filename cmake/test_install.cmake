# The installed package at work, run by CTest (script mode):
#   cmake -D RY_BUILD_DIR=... -D RY_SOURCE_DIR=... -D RY_WORK_DIR=...
#         [-D RY_CONSUMER_FLAGS=...] -P test_install.cmake
# Installs the build tree into a fresh prefix under RY_WORK_DIR, compiles each
# installed header alone (C++17 and C++20, -Wall -Wextra -Wpedantic -Werror),
# then builds and runs the consumers against that prefix alone: the two of
# examples/consumers (one through find_package(ry), one through pkg-config),
# the host program of examples/host and (given RY_FORTRAN) a gfortran program
# through pkg-config.
foreach(v RY_BUILD_DIR RY_SOURCE_DIR RY_WORK_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(prefix ${RY_WORK_DIR}/prefix)
file(REMOVE_RECURSE ${RY_WORK_DIR})
file(MAKE_DIRECTORY ${RY_WORK_DIR})
run(${CMAKE_COMMAND} --install ${RY_BUILD_DIR} --prefix ${prefix})

# Nothing but the public headers is installed.
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(h ${installed_headers})
  if(NOT h MATCHES "^(ry\\.h|ry\\.fi|ry/[a-z_]+\\.h)$")
    message(FATAL_ERROR "installed header outside the public interface: ${h}")
  endif()
endforeach()
# Each public header compiles on its own in every standard the package
# promises (ry::ry carries cxx_std_17).
find_program(CXX NAMES c++ g++ REQUIRED)
separate_arguments(extra_flags UNIX_COMMAND "${RY_CONSUMER_FLAGS}")
foreach(h ${installed_headers})
  if(h STREQUAL "ry.fi")
    continue()  # the Fortran declarations: built by the gfortran program below
  endif()
  string(MAKE_C_IDENTIFIER ${h} stem)
  set(tu ${RY_WORK_DIR}/headers/${stem}.cpp)
  file(WRITE ${tu} "#include \"${h}\"\n")
  foreach(std c++17 c++20)
    run(${CXX} -std=${std} -Wall -Wextra -Wpedantic -Werror ${extra_flags} -fsyntax-only -I${prefix}/include ${tu})
  endforeach()
endforeach()

file(GLOB libs ${prefix}/lib*/libry.so ${prefix}/lib/*/libry.so)
list(GET libs 0 lib)
get_filename_component(libdir ${lib} DIRECTORY)

# find_package(ry)
run(${CMAKE_COMMAND} -S ${RY_SOURCE_DIR}/examples/consumers/find_package -B ${RY_WORK_DIR}/cmake_consumer
  -G Ninja -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS=${RY_CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${RY_CONSUMER_FLAGS}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${RY_WORK_DIR}/cmake_consumer)
run(${RY_WORK_DIR}/cmake_consumer/ry_consumer_cmake)

# pkg-config, with the installed tree as the only search path.
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CC NAMES cc gcc REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ry RESULT_VARIABLE rc OUTPUT_VARIABLE flags
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find ry in ${libdir}/pkgconfig")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${RY_CONSUMER_FLAGS}")
run(${CC} -std=c99 -pedantic-errors ${extra} ${RY_SOURCE_DIR}/examples/consumers/pkg_config/main.c ${flags}
  -Wl,-rpath,${libdir} -o ${RY_WORK_DIR}/ry_consumer_pkgconfig)
run(${RY_WORK_DIR}/ry_consumer_pkgconfig)

# gfortran, with the installed Fortran declarations include/ry.fi and the
# pkg-config flags (given RY_FORTRAN, the Fortran compiler).
if(DEFINED RY_FORTRAN AND NOT RY_FORTRAN STREQUAL "")
  run(${RY_FORTRAN} ${extra} ${RY_SOURCE_DIR}/tests/api/fortran/program.f90 ${flags} -Wl,-rpath,${libdir}
    -o ${RY_WORK_DIR}/ry_fortran_program)
  run(${RY_WORK_DIR}/ry_fortran_program)
endif()
# The host program of examples/host, as C++17, through find_package(ry).
run(${CMAKE_COMMAND} -S ${RY_SOURCE_DIR}/examples/host -B ${RY_WORK_DIR}/example_host
  -G Ninja -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS=${RY_CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${RY_CONSUMER_FLAGS}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
run(${CMAKE_COMMAND} --build ${RY_WORK_DIR}/example_host)
run(${RY_WORK_DIR}/example_host/ry_example_host)
