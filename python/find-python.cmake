# The interpreter, development files and pybind11 of the Python package; sets
# HARMEX_PYTHON_FOUND. The interpreter must have numpy, which the package needs at run time: by
# default the first of `python3` on PATH and the system's /usr/bin/python3 that imports it
# (HARMEX_PYTHON names another).
set(HARMEX_PYTHON "" CACHE FILEPATH
    "Python interpreter of the package (default: python3 on PATH or /usr/bin/python3, the first with numpy)")
set(HARMEX_PYTHON_FOUND OFF)

function(hx_python_has_module interpreter module result)
  execute_process(COMMAND ${interpreter} -c "import ${module}" RESULT_VARIABLE status
                  OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${result} ON PARENT_SCOPE)
  else()
    set(${result} OFF PARENT_SCOPE)
  endif()
endfunction()

if(HARMEX_PYTHON)
  set(hx_python_candidates ${HARMEX_PYTHON})
else()
  find_program(hx_python_on_path NAMES python3 NO_CACHE)
  set(hx_python_candidates ${hx_python_on_path} /usr/bin/python3)
endif()
set(hx_python "")
foreach(candidate IN LISTS hx_python_candidates)
  if(candidate AND EXISTS ${candidate})
    hx_python_has_module(${candidate} numpy hx_numpy)
    if(hx_numpy)
      set(hx_python ${candidate})
      break()
    endif()
  endif()
endforeach()

if(NOT hx_python)
  message(STATUS "Python package not built: no interpreter with numpy among ${hx_python_candidates}")
  return()
endif()
set(Python3_EXECUTABLE ${hx_python})
find_package(Python3 COMPONENTS Interpreter Development.Module)
find_package(pybind11 CONFIG QUIET)
if(NOT Python3_Development.Module_FOUND OR NOT pybind11_FOUND)
  message(STATUS "Python package not built: ${hx_python} needs its development files and pybind11")
  return()
endif()
set(HARMEX_PYTHON_FOUND ON)
message(STATUS "Python package harmex for ${Python3_EXECUTABLE} (${Python3_VERSION})")
