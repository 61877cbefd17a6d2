# The parts of the benchmark that its tests use too: the reference copies and
# the size mixes, the paired batches, turn_bench and this tree's own copy
# side module.
# Included from both places, defined once.
if(NOT TARGET korv_reference_copies)
  add_library(korv_reference_copies STATIC ${CMAKE_CURRENT_LIST_DIR}/reference_copies.cpp)
  target_include_directories(korv_reference_copies PUBLIC ${PROJECT_SOURCE_DIR})
  add_library(korv_size_mixes STATIC ${CMAKE_CURRENT_LIST_DIR}/size_mixes.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/profile_mixes.cpp)
  target_include_directories(korv_size_mixes PUBLIC ${PROJECT_SOURCE_DIR})
  add_library(korv_paired_batches STATIC ${CMAKE_CURRENT_LIST_DIR}/paired_batches.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/copy_side_loader.cpp)
  target_include_directories(korv_paired_batches PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(korv_paired_batches PUBLIC korv_size_mixes ${CMAKE_DL_LIBS})
  # The C library's memcpy on size mixes, in turns with the processes of
  # other GLIBC_TUNABLES settings on one processor: it needs no Google
  # Benchmark, so the sanitized tests run it too.
  add_executable(turn_bench ${CMAKE_CURRENT_LIST_DIR}/turn_bench.cpp)
  target_link_libraries(turn_bench PRIVATE korv_paired_batches)
  # Not with the sanitizers, as the drop-in is not: their runtime must come
  # first in a process, and a module built with them could be loaded into
  # no uninstrumented program.
  if(NOT KORV_SANITIZE)
    include(${CMAKE_CURRENT_LIST_DIR}/copy_side.cmake)
    korv_add_copy_side(korv_copy_side korvastelino-copy-side)
  endif()
endif()
