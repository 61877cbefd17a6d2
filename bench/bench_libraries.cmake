# The parts of the benchmark that its tests use too: the reference copies and
# the size mixes. Included from both places, defined once.
if(NOT TARGET korv_reference_copies)
  add_library(korv_reference_copies STATIC ${CMAKE_CURRENT_LIST_DIR}/reference_copies.cpp)
  target_include_directories(korv_reference_copies PUBLIC ${PROJECT_SOURCE_DIR})
  add_library(korv_size_mixes STATIC ${CMAKE_CURRENT_LIST_DIR}/size_mixes.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/profile_mixes.cpp)
  target_include_directories(korv_size_mixes PUBLIC ${PROJECT_SOURCE_DIR})
endif()
