# Copies the default catalogue files from SRC_DIR into DST_DIR, each only when DST_DIR does not
# have it yet: a catalogue the user edited there is kept. Run with
#   cmake -DSRC_DIR=<folder> -DDST_DIR=<folder> -P CopyDefaults.cmake
if(NOT DEFINED SRC_DIR OR NOT DEFINED DST_DIR)
    message(FATAL_ERROR "CopyDefaults.cmake needs SRC_DIR and DST_DIR")
endif()
file(MAKE_DIRECTORY "${DST_DIR}")
foreach(name dataset.xml datalist.xml)
    if(NOT EXISTS "${DST_DIR}/${name}")
        file(COPY "${SRC_DIR}/${name}" DESTINATION "${DST_DIR}")
        message(STATUS "Installed default catalogue file ${DST_DIR}/${name}")
    endif()
endforeach()
