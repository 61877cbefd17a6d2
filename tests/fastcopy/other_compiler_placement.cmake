# Run by ctest: builds the fast-copy library from KORV_SOURCE_DIR with a
# second compiler, KORV_OTHER_CXX, in a scratch tree, and checks where its
# copy loops and branches lie. The tree under test covers its own compiler;
# this covers the other one, since both must place every branch.

file(REMOVE_RECURSE ${KORV_WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${KORV_SOURCE_DIR} -B ${KORV_WORK_DIR}
                        -G ${KORV_GENERATOR}
                        -DCMAKE_CXX_COMPILER=${KORV_OTHER_CXX}
                        -DCMAKE_BUILD_TYPE=Release
                        -DKORV_BUILD_TESTS=OFF -DKORV_BUILD_BENCH=OFF
                OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${KORV_WORK_DIR} --target korv_fastcopy
                        --parallel 4
                OUTPUT_QUIET
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${KORV_PYTHON} ${KORV_CHECKER} --objdump ${KORV_OBJDUMP}
                        --expect-loops ${KORV_COPY_LOOPS} --no-saves --branches
                        ${KORV_WORK_DIR}/fastcopy/libkorv_fastcopy.a
                RESULT_VARIABLE status)
if(status EQUAL 77)
  message("skipped: objdump not found")
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "copy loops misplaced in the ${KORV_OTHER_CXX} build")
endif()
