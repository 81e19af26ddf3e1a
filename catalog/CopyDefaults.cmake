# Copies default files from SRC_DIR into DST_DIR, each only when DST_DIR does not have it yet: a
# file the user edited there is kept. NAMES lists the files, separated by commas (the catalogue
# files when not given). Run with
#   cmake -DSRC_DIR=<folder> -DDST_DIR=<folder> [-DNAMES=<a,b>] -P CopyDefaults.cmake
if(NOT DEFINED SRC_DIR OR NOT DEFINED DST_DIR)
    message(FATAL_ERROR "CopyDefaults.cmake needs SRC_DIR and DST_DIR")
endif()
if(NOT DEFINED NAMES)
    set(NAMES dataset.xml datalist.xml)
endif()
string(REPLACE "," ";" NAMES "${NAMES}")
file(MAKE_DIRECTORY "${DST_DIR}")
foreach(name ${NAMES})
    if(NOT EXISTS "${DST_DIR}/${name}")
        file(COPY "${SRC_DIR}/${name}" DESTINATION "${DST_DIR}")
        message(STATUS "Installed default file ${DST_DIR}/${name}")
    endif()
endforeach()
