# Arrow C++ comes from the pyarrow wheel: its headers and its libarrow. The module finds that
# libarrow at run time through an rpath relative to its own file, into the pyarrow installed
# beside the package, so no environment variable is needed.
#
# C++ ABI: the wheel's libarrow exports its std::string-taking symbols with the [abi:cxx11] tag
# (checked with `nm -D libarrow.so.2600 | grep cxx11`), which is the new libstdc++ string ABI that
# this g++ uses by default (_GLIBCXX_USE_CXX11_ABI=1). The check below keeps it that way.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
          "import pyarrow as pa; print(pa.__version__); print(pa.get_include()); print(pa.get_library_dirs()[0])"
  OUTPUT_VARIABLE _pyarrow_out
  RESULT_VARIABLE _pyarrow_rc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _pyarrow_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is needed to build: ${_pyarrow_out}")
endif()
string(REPLACE "\n" ";" _pyarrow_out "${_pyarrow_out}")
list(GET _pyarrow_out 0 PYARROW_VERSION)
list(GET _pyarrow_out 1 PYARROW_INCLUDE_DIR)
list(GET _pyarrow_out 2 PYARROW_LIB_DIR)
string(REGEX MATCH "^[0-9]+" PYARROW_MAJOR "${PYARROW_VERSION}")
if(NOT PYARROW_MAJOR STREQUAL "26")
  message(FATAL_ERROR "pyarrow 26 is required, found ${PYARROW_VERSION}")
endif()
file(GLOB _libarrow "${PYARROW_LIB_DIR}/libarrow.so.${PYARROW_MAJOR}00")
if(NOT _libarrow)
  message(FATAL_ERROR "no libarrow.so.${PYARROW_MAJOR}00 in ${PYARROW_LIB_DIR}")
endif()

add_library(arrow_shared SHARED IMPORTED GLOBAL)
set_target_properties(arrow_shared PROPERTIES
  IMPORTED_LOCATION "${_libarrow}"
  IMPORTED_SONAME "libarrow.so.${PYARROW_MAJOR}00"
  INTERFACE_INCLUDE_DIRECTORIES "${PYARROW_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS "_GLIBCXX_USE_CXX11_ABI=1")
message(STATUS "Arrow C++ from pyarrow ${PYARROW_VERSION}: ${_libarrow}")
