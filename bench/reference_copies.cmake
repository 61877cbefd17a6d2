# The reference copies, for the benchmark and for their tests; included from
# both, defined once.
if(NOT TARGET korv_reference_copies)
  add_library(korv_reference_copies STATIC ${CMAKE_CURRENT_LIST_DIR}/reference_copies.cpp)
  target_include_directories(korv_reference_copies PUBLIC ${PROJECT_SOURCE_DIR})
endif()
