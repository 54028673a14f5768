# OpenCV's core and imgproc as an outside reference for the distance field
# (tests and benchmarks only; the plug-in never links it). Sets
# VOREL_OPENCV_LIBS and VOREL_OPENCV_INCLUDES, empty when not installed.
# Debian's libopencv-imgproc-dev ships no CMake package file, so a plain
# header and library search stands in when find_package finds nothing.
set(VOREL_OPENCV_LIBS "")
if(VOREL_REFERENCES)
  find_package(OpenCV QUIET COMPONENTS core imgproc)
endif()
if(NOT VOREL_REFERENCES)
  # Hidden on purpose: build as a machine without OpenCV would.
elseif(OpenCV_FOUND)
  set(VOREL_OPENCV_LIBS ${OpenCV_LIBS})
  set(VOREL_OPENCV_INCLUDES ${OpenCV_INCLUDE_DIRS})
else()
  find_path(VOREL_OPENCV_INCLUDES opencv2/imgproc.hpp PATH_SUFFIXES opencv4)
  find_library(VOREL_OPENCV_CORE opencv_core)
  find_library(VOREL_OPENCV_IMGPROC opencv_imgproc)
  if(VOREL_OPENCV_INCLUDES AND VOREL_OPENCV_CORE AND VOREL_OPENCV_IMGPROC)
    set(VOREL_OPENCV_LIBS ${VOREL_OPENCV_IMGPROC} ${VOREL_OPENCV_CORE})
  endif()
endif()

# Links target against the reference and defines VOREL_HAVE_OPENCV when found.
macro(vorel_use_opencv_reference target)
  if(VOREL_OPENCV_LIBS)
    target_include_directories(${target} SYSTEM PRIVATE ${VOREL_OPENCV_INCLUDES})
    target_link_libraries(${target} PRIVATE ${VOREL_OPENCV_LIBS})
    target_compile_definitions(${target} PRIVATE VOREL_HAVE_OPENCV=1)
  endif()
endmacro()
