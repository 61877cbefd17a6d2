# korv_add_copy_side(TARGET OUTPUT_NAME): a copy side module (bench/copy_side.h)
# of the korv_fastcopy and korv_cpu targets in scope, with this directory's
# shim. Used by bench/ for this tree's own side and by bench/copy_side/ for
# another tree's. Never with the drop-in, which defines memcpy.
set(KORV_COPY_SIDE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(korv_add_copy_side target output_name)
  add_library(${target} MODULE ${KORV_COPY_SIDE_DIR}/copy_side_shim.cpp)
  # The shim's own include, this tree's bench/copy_side.h, comes first: the
  # side's tree may have none or another.
  target_include_directories(${target} BEFORE PRIVATE ${KORV_COPY_SIDE_DIR}/..)
  target_link_libraries(${target} PRIVATE korv_fastcopy korv_cpu)
  target_compile_options(${target} PRIVATE -fno-exceptions)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${KORV_COPY_SIDE_DIR}/copy_side.map
    -Wl,--no-undefined -Wl,--as-needed)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${output_name}
    LINK_DEPENDS ${KORV_COPY_SIDE_DIR}/copy_side.map)
endfunction()
