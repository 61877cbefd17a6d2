# Run by ctest: install the fast-copy package from KORV_BUILD_DIR into a
# scratch prefix, then configure, build and run the consumer project there.
# Given KORV_CHECKER (with KORV_PYTHON, KORV_OBJDUMP and KORV_COPY_LOOPS),
# it also checks where the copy routines' loops and branches lie in the
# installed archive and in the consumer program.

set(prefix ${KORV_WORK_DIR}/prefix)
set(build ${KORV_WORK_DIR}/build)
file(REMOVE_RECURSE ${KORV_WORK_DIR})

set(targets korv_fastcopy korv_cpu)
if(KORV_DROP_IN)
  list(APPEND targets korv_memcpy_drop_in)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${KORV_BUILD_DIR} --target ${targets}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${KORV_BUILD_DIR} --prefix ${prefix}
                        --component fastcopy
                COMMAND_ERROR_IS_FATAL ANY)

# Only the public header is part of the package.
if(NOT EXISTS ${prefix}/include/fastcopy/fast_copy.h)
  message(FATAL_ERROR "fastcopy/fast_copy.h was not installed")
endif()
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT headers STREQUAL "fastcopy/fast_copy.h")
  message(FATAL_ERROR "installed headers: ${headers}; expected fastcopy/fast_copy.h alone")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${KORV_CONSUMER_SOURCE} -B ${build}
                        -G ${KORV_GENERATOR}
                        -DCMAKE_CXX_COMPILER=${KORV_CXX_COMPILER}
                        -DCMAKE_PREFIX_PATH=${prefix}
                        -DCMAKE_BUILD_TYPE=Release
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${build}/fastcopy_consumer COMMAND_ERROR_IS_FATAL ANY)

if(KORV_CHECKER)
  file(GLOB_RECURSE archive ${prefix}/libkorv_fastcopy.a)
  execute_process(COMMAND ${KORV_PYTHON} ${KORV_CHECKER} --objdump ${KORV_OBJDUMP}
                          --expect-loops ${KORV_COPY_LOOPS} --no-saves --branches
                          ${archive} ${build}/fastcopy_consumer
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 AND NOT status EQUAL 77)
    message(FATAL_ERROR "copy routines misplaced in the installed archive or its consumer")
  endif()
endif()

# The drop-in memcpy is installed beside the archive, without a link name,
# and the consumer runs with it preloaded as well.
file(GLOB_RECURSE drop_ins ${prefix}/*korvastelino-memcpy*)
file(READ ${build}/memcpy_drop_in.txt named)
if(NOT named STREQUAL "${drop_ins}")
  message(FATAL_ERROR "KorvastelinoFastCopy_MEMCPY_DROP_IN is '${named}'; installed: '${drop_ins}'")
endif()
if(KORV_DROP_IN)
  if(NOT drop_ins MATCHES "/libkorvastelino-memcpy\\.so$")
    message(FATAL_ERROR "installed drop-in files: ${drop_ins}; expected libkorvastelino-memcpy.so")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${drop_ins} ${build}/fastcopy_consumer
                  COMMAND_ERROR_IS_FATAL ANY)
elseif(drop_ins)
  message(FATAL_ERROR "a drop-in was installed from a build that does not make one: ${drop_ins}")
endif()
